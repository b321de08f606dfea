// The image grid's decoded thumbnails: a cache bounded by bytes, and one decoder thread that fills
// it with the images the grid asked for, newest request first.
#pragma once

#include <QCache>
#include <QSet>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace fotello {

// Made, used and destroyed on the main thread; it runs one decoder thread of its own.
//
// - Main thread only: cache_ (the decoded images, and the keys whose file did not decode, as null
//   images), requested_ (keys queued, being decoded or decoded and not yet delivered: a key is
//   never queued twice), the handler and the limits.
// - mutex_ guards queue_ (the requests not yet taken by the decoder, newest at the front) and
//   stopping_; the decoder waits on queued_ for either.
// - decoder_ is constant after construction; decodes_ is atomic (counted by the decoder).
// - The decoder touches nothing else: it takes a request, decodes it without the lock, and hands
//   the result to the main thread through mainThreadCalls_, which the destructor cancels before
//   it stops and joins the thread.
//
// Every file is untrusted: sizes above kMaxImageSide a side are refused before decoding, images
// are decoded scaled down to their box, and the bytes held stay under the cost limit (a failed
// key costs kFailedCost).
class ThumbnailImageCache {
 public:
  // An image of one version of one photo's thumbnail, fitted into a box.
  struct Key {
    QString digest;
    quint64 version = 0;
    QSize box;
    bool operator==(const Key& other) const = default;
  };
  // What the main thread is told when a request is done: its key and the tag it was made with.
  using ReadyHandler = std::function<void(const Key& key, int tag)>;
  // What the decoder thread runs for each request; decode() unless a test holds it.
  using Decoder = std::function<QImage(const QString& path, QSize box)>;

  static constexpr size_t kDefaultMaxBytes = 64u << 20;
  static constexpr int kDefaultMaxQueued = 256;
  static constexpr int kMaxImageSide = 8192;
  static constexpr size_t kFailedCost = 256;
  static constexpr size_t kMinBytes = 16 * kFailedCost;
  // A thumbnail file larger than this is not read.
  static constexpr int64_t kMaxFileBytes = 32 << 20;

  explicit ThumbnailImageCache(Decoder decoder = &ThumbnailImageCache::decode);
  // Cancels the deliveries not yet made, then stops and joins the decoder (after the decode under
  // way, if any).
  ~ThumbnailImageCache();
  ThumbnailImageCache(const ThumbnailImageCache&) = delete;
  ThumbnailImageCache& operator=(const ThumbnailImageCache&) = delete;

  // Called on the main thread after each result is in the cache (or known to have failed).
  void setReadyHandler(ReadyHandler handler) { ready_ = std::move(handler); }

  // The image for key when known: a null image for a file that did not decode. Otherwise nothing,
  // and unless key is already requested, a decode of the file path() names (nothing: no file) is
  // queued with tag, ahead of the earlier requests; when the queue is full its oldest request is
  // dropped (asked again when its item is painted again). path is called only to queue.
  std::optional<QImage> image(const Key& key, int tag, const std::function<std::optional<std::string>()>& path);
  // Drops the requests not yet taken by the decoder (the list shown was replaced).
  void dropQueued();

  // The bytes the cache may hold (the images' bytes plus kFailedCost per failed key), at least
  // kMinBytes; lowering it evicts the least recently used at once.
  void setMaxBytes(size_t bytes);
  size_t maxBytes() const;
  // Requests waiting at most; at least 1.
  void setMaxQueued(int count);

  size_t count() const { return static_cast<size_t>(cache_.count()); }
  size_t bytes() const { return static_cast<size_t>(cache_.totalCost()); }
  // Requests made and not yet delivered (queued, decoding or on their way to the main thread).
  bool decodesPending() const { return !requested_.empty(); }
  // Decodes started so far; for tests.
  size_t decodeCount() const { return decodes_.load(); }

  // The decode itself (any thread): the image in the regular file at path, scaled down to fit box
  // keeping its aspect ratio and turned upright by its orientation; a null image when the file is
  // no regular file (opening never blocks), is larger than kMaxFileBytes, does not decode, or is
  // larger than kMaxImageSide a side.
  static QImage decode(const QString& path, QSize box);

 private:
  struct Request {
    Key key;
    QString path;
    int tag = 0;
  };

  void run();
  // Main thread: a decoder result.
  void deliver(const Key& key, int tag, QImage image);

  // Constant after construction; called on the decoder thread.
  const Decoder decoder_;

  // Main thread only.
  QCache<Key, QImage> cache_;
  QSet<Key> requested_;
  ReadyHandler ready_;
  int maxQueued_ = kDefaultMaxQueued;

  std::atomic<size_t> decodes_{0};

  loomkit::Mutex mutex_;
  std::condition_variable queued_;
  std::deque<Request> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;

  loomkit::CancellableMainThreadCalls mainThreadCalls_;
  // Started by the constructor, joined by the destructor.
  std::thread thread_;
};

size_t qHash(const ThumbnailImageCache::Key& key, size_t seed = 0) noexcept;

}  // namespace fotello
