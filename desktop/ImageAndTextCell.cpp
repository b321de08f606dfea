#include "desktop/ImageAndTextCell.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

namespace fotello {

ImageAndTextCell::Layout ImageAndTextCell::layout(const QRect& cell, bool hasImage) {
  Layout parts;
  QRect text = cell;
  if (hasImage) {
    // A slice as wide as the image and its margin, split off the left of the cell.
    parts.imageSlice = QRect(cell.left(), cell.top(), kImageSize + kImageMargin, cell.height());
    text.setLeft(parts.imageSlice.right() + 1);
    // The image 3 from the left and 1 up, centred vertically (the offset rounded up).
    const int offset = (cell.height() - kImageSize + 1) / 2;
    parts.imageRect = QRect(cell.left() + kImageMargin, cell.top() + offset - 1, kImageSize, kImageSize);
  }
  // The text moved 2 right and down, and 4 shorter.
  parts.textRect = text.adjusted(2, 2, 0, -2);
  return parts;
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QPixmap image = index.data(Qt::DecorationRole).value<QPixmap>();
  const bool hasImage = !image.isNull();
  const QString text = opt.text;
  // The style draws the row's background and selection; the cell draws icon and text itself.
  opt.text.clear();
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const Layout parts = layout(option.rect, hasImage);
  if (hasImage) {
    painter->drawPixmap(parts.imageRect, image.scaled(kImageSize, kImageSize, Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation));
  }
  painter->save();
  painter->setFont(opt.font);
  const bool selected = option.state & QStyle::State_Selected;
  QColor color = selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text);
  if (QVariant foreground = index.data(Qt::ForegroundRole); foreground.isValid() && !selected) {
    color = foreground.value<QColor>();
  }
  painter->setPen(color);
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  const QString elided = QFontMetrics(opt.font).elidedText(text, Qt::ElideRight, parts.textRect.width());
  painter->drawText(parts.textRect, flags, elided);
  painter->restore();
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const bool hasImage = !index.data(Qt::DecorationRole).value<QPixmap>().isNull();
  const QFontMetrics metrics(opt.font);
  // The natural width grows by the image and its margin (by the margin alone without an image).
  const int width = metrics.horizontalAdvance(opt.text) + 4 + (hasImage ? kImageSize + kImageMargin : kImageMargin);
  const int height = std::max(metrics.height() + 4, kImageSize + 4);
  return {width, height};
}

}  // namespace fotello
