/*
 * Sets up a wrapping icon-mode list view whose cells are painted by a delegate that reads
 * thumbnails from a cache owned by the view. The zoom value becomes an image edge, the delegate
 * turns that edge into a cell size, and the grid and scroll step follow from the cell size. The
 * cache reports each finished decode through a handler that repaints only a cell still showing the
 * same photo. Queued decode requests are dropped whenever the cell size or the list changes.
 */
#include "desktop/PhotoGridView.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "desktop/RemotePhotoItemDelegate.h"
#include "desktop/RemotePhotoListModel.h"

namespace fotello {

// Static, so it needs no view. Non-finite input falls back to the start zoom and the rest is
// clamped; for example, 0.5 gives 64 + 0.5 * 320 = 224 px.
int PhotoGridView::imageEdgeForZoom(double zoom) {
  if (!std::isfinite(zoom)) zoom = kStartZoom;
  zoom = std::clamp(zoom, 0.0, 1.0);
  return static_cast<int>(std::lround(kMinImageEdge + zoom * (kMaxImageEdge - kMinImageEdge)));
}

PhotoGridView::PhotoGridView(QWidget* parent)
    : QListView(parent),
      cache_(std::make_unique<ThumbnailImageCache>()),
      delegate_(std::make_unique<RemotePhotoItemDelegate>(*cache_)) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setLayoutMode(QListView::Batched);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionRectVisible(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setDragEnabled(false);
  setItemDelegate(delegate_.get());
  // The cache calls back with the row that asked for the decode; the lambda captures this, and
  // cache_ is reset in the destructor before the view goes away.
  cache_->setReadyHandler([this](const ThumbnailImageCache::Key& key, int row) { imageReady(key, row); });
  applyZoom();
}

// The view lets go of the delegate before it is destroyed, and the cache goes last because the
// delegate paints from it.
PhotoGridView::~PhotoGridView() {
  setItemDelegate(nullptr);
  delegate_.reset();
  cache_.reset();
}

void PhotoGridView::setZoom(double zoom) {
  if (!std::isfinite(zoom)) return;
  zoom = std::clamp(zoom, 0.0, 1.0);
  // An unchanged zoom skips the relayout and keeps the decodes already queued.
  if (zoom == zoom_) return;
  zoom_ = zoom;
  applyZoom();
}

void PhotoGridView::applyZoom() {
  delegate_->setImageEdge(imageEdgeForZoom(zoom_));
  const QSize cell = delegate_->cellSize(font());
  setGridSize(cell + QSize(kSpacing, kSpacing));
  // One scroll step is a quarter of a cell and never less than a pixel; a cell 220 px high scrolls
  // 55 px.
  verticalScrollBar()->setSingleStep(std::max(cell.height() / 4, 1));
  // Requests for the old cell size are of no use any more.
  cache_->dropQueued();
}

void PhotoGridView::reset() {
  cache_->dropQueued();
  QListView::reset();
}

// The row is checked against the current model first, because rows can vanish while a decode runs.
void PhotoGridView::imageReady(const ThumbnailImageCache::Key& key, int row) {
  QAbstractItemModel* shown = model();
  if (!shown || row < 0 || row >= shown->rowCount(rootIndex())) return;
  const QModelIndex index = shown->index(row, 0, rootIndex());
  // The list may have changed since the request: only the cell that still shows the photo.
  if (index.data(RemotePhotoListModel::SHA1Role).toString() != key.digest) return;
  viewport()->update(visualRect(index));
}

}  // namespace fotello
