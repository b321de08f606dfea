// The image grid of the photo browser: a list view in icon mode over a RemotePhotoListModel, with
// its own cell delegate and thumbnail cache, zoomed by a slider.
#pragma once

#include <QListView>

#include <memory>

#include "desktop/ThumbnailImageCache.h"

namespace fotello {

class RemotePhotoItemDelegate;

// Main thread only. Static icon mode with uniform cells, extended selection, layout redone on
// resize and in batches. The view keeps nothing per photo: thumbnails are decoded only for the
// cells painted, into a cache bounded by bytes, on the cache's one decoder thread; a result
// repaints its cell when it arrives. Destroying the view stops that thread.
class PhotoGridView final : public QListView {
  Q_OBJECT

 public:
  // The thumbnail square's side goes linearly from kMinImageEdge at zoom 0 to kMaxImageEdge at 1
  // (kStartZoom: 192 px).
  static constexpr int kMinImageEdge = 64;
  static constexpr int kMaxImageEdge = 384;
  static constexpr double kStartZoom = 0.4;
  // Room between cells.
  static constexpr int kSpacing = 8;
  static int imageEdgeForZoom(double zoom);

  explicit PhotoGridView(QWidget* parent = nullptr);
  ~PhotoGridView() override;

  // 0..1 (clamped); relays the cells out.
  void setZoom(double zoom);
  double zoom() const { return zoom_; }

  // The image cache's figures (for tests and the benchmark).
  size_t cachedImageCount() const { return cache_->count(); }
  size_t cachedImageBytes() const { return cache_->bytes(); }
  // Some decode asked for is not delivered yet.
  bool decodesPending() const { return cache_->decodesPending(); }
  // The cache itself: its byte bound (setMaxBytes) and counters.
  ThumbnailImageCache& imageCache() { return *cache_; }

  // QAbstractItemView: a new list drops the decodes queued for the old one.
  void reset() override;

 private:
  void applyZoom();
  // A decode of key asked for by the cell at row is in the cache: repaint that cell.
  void imageReady(const ThumbnailImageCache::Key& key, int row);

  double zoom_ = kStartZoom;
  // The delegate paints from the cache: it is destroyed first.
  std::unique_ptr<ThumbnailImageCache> cache_;
  std::unique_ptr<RemotePhotoItemDelegate> delegate_;
};

}  // namespace fotello
