// Draws one cell of the image grid: the photo's thumbnail (else a neutral placeholder) fitted in a
// square, its caption on one elided line below, and the short date under it.
#pragma once

#include <QStyledItemDelegate>

namespace fotello {

class ThumbnailImageCache;

// Main thread only (a Qt item delegate). It keeps nothing per photo: the images live in the cache
// (not owned, which must outlive the delegate's paints). Painting a cell whose image is not cached
// asks the cache for it and draws the placeholder meanwhile, so only painted cells are decoded.
// Every text is drawn as plain text, and tool tips are shown escaped.
class RemotePhotoItemDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kMargin = 4;

  RemotePhotoItemDelegate(ThumbnailImageCache& cache, QObject* parent = nullptr);

  // The side of the square the thumbnail is fitted into.
  void setImageEdge(int edge);
  int imageEdge() const { return imageEdge_; }
  // The whole cell for text of font: the square and two lines of text, with margins.
  QSize cellSize(const QFont& font) const;

  // Where a cell's parts go.
  struct Layout {
    QRect image;
    QRect caption;
    QRect date;
  };
  Layout layout(const QRect& cell, const QFont& font) const;

  // A tool tip's plain text as markup that shows it literally (a QToolTip would otherwise render
  // text that looks like markup as rich text).
  static QString toolTipMarkup(const QString& plainText);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }

 private:
  static void paintPlaceholder(QPainter* painter, const QRect& square, const QPalette& palette);

  ThumbnailImageCache& cache_;
  int imageEdge_ = 128;
};

}  // namespace fotello
