// Draws a row of the source list: the peer's icon at 16 x 16 and its title beside it; a row
// without an icon (the group) is a heading, its text centred vertically.
#pragma once

#include <QStyledItemDelegate>

namespace fotello {

// Main thread only (a Qt item delegate).
class ImageAndTextCell final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kImageSize = 16;
  // Room between the icon's slice and the text; the icon sits this far from the left.
  static constexpr int kImageMargin = 3;

  using QStyledItemDelegate::QStyledItemDelegate;

  // The parts of a cell: the icon's slice (empty without an icon), where the icon is drawn, and
  // the text's rectangle.
  struct Layout {
    QRect imageSlice;
    QRect imageRect;
    QRect textRect;
  };
  static Layout layout(const QRect& cell, bool hasImage);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Titles are never edited in place.
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }
};

}  // namespace fotello
