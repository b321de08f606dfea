/*
 * Draws one cell of the photo grid: the background and selection, the thumbnail from
 * ThumbnailImageCache or a drawn placeholder, and two elided lines of caption and date. It also
 * shows the item's tooltip as escaped text. layout() places those parts inside a cell of the size
 * that cellSize() reports, so paint and sizeHint agree on the geometry. The cache is keyed by
 * digest, image version and target size, so a newly stored thumbnail reaches the grid as a new
 * key.
 */
#include "desktop/RemotePhotoItemDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

#include "desktop/RemotePhotoListModel.h"
#include "desktop/ThumbnailImageCache.h"

namespace fotello {

RemotePhotoItemDelegate::RemotePhotoItemDelegate(ThumbnailImageCache& cache, QObject* parent)
    : QStyledItemDelegate(parent), cache_(cache) {}

// Edges below 16 pixels are raised to 16.
void RemotePhotoItemDelegate::setImageEdge(int edge) { imageEdge_ = std::max(edge, 16); }

QSize RemotePhotoItemDelegate::cellSize(const QFont& font) const {
  const int line = QFontMetrics(font).height();
  // The width is the image edge plus a margin on each side, and the height adds two text lines and
  // one more margin: edge 128 with 16-pixel lines gives 128 plus two margins by 160 plus three
  // margins.
  return {imageEdge_ + 2 * kMargin, imageEdge_ + 2 * kMargin + 2 * line + kMargin};
}

RemotePhotoItemDelegate::Layout RemotePhotoItemDelegate::layout(const QRect& cell, const QFont& font) const {
  const int line = QFontMetrics(font).height();
  // The image square shrinks to fit a narrow cell but never below 1 pixel, and never grows past
  // imageEdge_.
  const int edge = std::min(imageEdge_, std::max(cell.width() - 2 * kMargin, 1));
  Layout parts;
  // Centred across the cell: a cell width of 200 and an edge of 128 put the square 36 pixels from
  // the left.
  parts.image = QRect(cell.left() + (cell.width() - edge) / 2, cell.top() + kMargin, edge, edge);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the margin.
  parts.caption = QRect(cell.left() + kMargin, parts.image.bottom() + 1 + kMargin, cell.width() - 2 * kMargin, line);
  parts.date = parts.caption.translated(0, line);
  return parts;
}

QString RemotePhotoItemDelegate::toolTipMarkup(const QString& plainText) {
  // Escaping makes the peer's text show as typed rather than as markup; pre keeps its spaces and
  // line breaks.
  return QStringLiteral("<p style='white-space:pre'>") + plainText.toHtmlEscaped() + QStringLiteral("</p>");
}

void RemotePhotoItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  // The style's hover and focus background, without its text or icon. The selection is drawn here
  // in the active colours, so that it stays plain also while the window is not the active one
  // (some styles draw an inactive selection in the colour of the view's background).
  const bool selected = option.state & QStyle::State_Selected;
  QStyleOptionViewItem background = option;
  background.text.clear();
  background.icon = QIcon();
  background.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
  // Selected is cleared so that the style draws only hover and focus; the selection is painted
  // below in its place.
  background.state &= ~QStyle::State_Selected;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
  if (selected) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option.palette.color(QPalette::Active, QPalette::Highlight));
    painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 6, 6);
    painter->restore();
  }

  const Layout parts = layout(option.rect, option.font);
  auto* photo = index.data(RemotePhotoListModel::PhotoRole).value<RemotePhoto*>();
  std::optional<QImage> image;
  if (photo) {
    // A thumbnail stored later raises the image version, so the key changes and the new file is
    // read instead of the cached image.
    ThumbnailImageCache::Key key{index.data(RemotePhotoListModel::SHA1Role).toString(),
                                 index.data(RemotePhotoListModel::ImageVersionRole).toULongLong(),
                                 parts.image.size()};
    // The path is handed over as a callback, not built here.
    image = cache_.image(key, index.row(), [photo] { return photo->localThumbnailPath(); });
  }
  if (image && !image->isNull()) {
    // A smaller image keeps its size and is centred, so 100 by 60 in a 128 square sits 14 pixels
    // in and 34 down; a larger one is drawn at the square's size in that dimension.
    const QSize shown = image->size().boundedTo(parts.image.size());
    const QRect target(parts.image.left() + (parts.image.width() - shown.width()) / 2,
                       parts.image.top() + (parts.image.height() - shown.height()) / 2, shown.width(), shown.height());
    painter->drawImage(target, *image);
  } else {
    paintPlaceholder(painter, parts.image, option.palette);
  }

  // Plain text only: drawText never reads markup.
  const QFontMetrics metrics(option.font);
  painter->save();
  painter->setFont(option.font);
  painter->setPen(selected ? option.palette.color(QPalette::Active, QPalette::HighlightedText)
                           : option.palette.color(QPalette::Text));
  const QString caption = index.data(Qt::DisplayRole).toString();
  painter->drawText(parts.caption, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                    metrics.elidedText(caption, Qt::ElideRight, parts.caption.width()));
  // The date keeps the highlighted text colour on a selection and is dimmed otherwise.
  if (!selected) painter->setPen(option.palette.color(QPalette::PlaceholderText));
  const QString date = index.data(RemotePhotoListModel::DateTextRole).toString();
  painter->drawText(parts.date, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                    metrics.elidedText(date, Qt::ElideRight, parts.date.width()));
  painter->restore();
}

void RemotePhotoItemDelegate::paintPlaceholder(QPainter* painter, const QRect& square, const QPalette& palette) {
  // A neutral frame with a small landscape in the middle.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The frame is inset 10% at the sides and 20% at top and bottom, so a 100-pixel square gives an
  // 80 by 60 frame.
  const QRectF frame = QRectF(square).adjusted(square.width() * 0.1, square.height() * 0.2, -square.width() * 0.1,
                                               -square.height() * 0.2);
  const QColor line = palette.color(QPalette::Mid);
  painter->setPen(QPen(line, 1));
  painter->setBrush(palette.color(QPalette::Midlight));
  painter->drawRoundedRect(frame, 4, 4);
  QPainterPath hills;
  hills.moveTo(frame.left() + frame.width() * 0.15, frame.bottom() - frame.height() * 0.2);
  hills.lineTo(frame.left() + frame.width() * 0.4, frame.top() + frame.height() * 0.4);
  hills.lineTo(frame.left() + frame.width() * 0.6, frame.bottom() - frame.height() * 0.35);
  hills.lineTo(frame.left() + frame.width() * 0.7, frame.top() + frame.height() * 0.55);
  hills.lineTo(frame.right() - frame.width() * 0.15, frame.bottom() - frame.height() * 0.2);
  hills.closeSubpath();
  painter->setPen(Qt::NoPen);
  painter->setBrush(line);
  painter->drawPath(hills);
  const qreal sun = frame.height() * 0.12;
  // The sun's radius is 12% of the frame's height.
  painter->drawEllipse(QPointF(frame.right() - frame.width() * 0.25, frame.top() + frame.height() * 0.3), sun, sun);
  painter->restore();
}

QSize RemotePhotoItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return cellSize(option.font);
}

bool RemotePhotoItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (!event || event->type() != QEvent::ToolTip || !index.isValid()) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  const QString text = index.data(Qt::ToolTipRole).toString();
  // An item without a tooltip hides any tooltip already shown.
  if (text.isEmpty()) {
    QToolTip::hideText();
    return false;
  }
  QToolTip::showText(event->globalPos(), toolTipMarkup(text), view);
  return true;
}

}  // namespace fotello
