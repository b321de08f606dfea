#include "desktop/ThumbnailImageCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHashFunctions>
#include <QImageReader>

#include <algorithm>

#include "loomkit/shared/MutexLock.h"

namespace fotello {

using loomkit::MutexLock;

size_t qHash(const ThumbnailImageCache::Key& key, size_t seed) noexcept {
  return qHashMulti(seed, key.digest, key.version, key.box.width(), key.box.height());
}

ThumbnailImageCache::ThumbnailImageCache(Decoder decoder) : decoder_(std::move(decoder)) {
  cache_.setMaxCost(static_cast<qsizetype>(kDefaultMaxBytes));
  thread_ = std::thread([this] { run(); });
}

ThumbnailImageCache::~ThumbnailImageCache() {
  mainThreadCalls_.cancelAll();
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  thread_.join();
}

std::optional<QImage> ThumbnailImageCache::image(const Key& key, int tag,
                                                 const std::function<std::optional<std::string>()>& path) {
  if (const QImage* found = cache_.object(key)) return *found;
  if (requested_.contains(key)) return std::nullopt;
  std::optional<std::string> file = path ? path() : std::nullopt;
  if (!file) {
    // Nothing to decode: known at once as failed.
    cache_.insert(key, new QImage(), static_cast<qsizetype>(kFailedCost));
    return QImage();
  }
  requested_.insert(key);
  std::vector<Key> dropped;
  {
    MutexLock lock(mutex_);
    queue_.push_front({key, QString::fromStdString(*file), tag});
    while (queue_.size() > static_cast<size_t>(maxQueued_)) {
      dropped.push_back(std::move(queue_.back().key));
      queue_.pop_back();
    }
  }
  queued_.notify_one();
  for (const Key& old : dropped) requested_.remove(old);
  return std::nullopt;
}

void ThumbnailImageCache::dropQueued() {
  std::deque<Request> dropped;
  {
    MutexLock lock(mutex_);
    dropped.swap(queue_);
  }
  for (const Request& request : dropped) requested_.remove(request.key);
}

void ThumbnailImageCache::setMaxBytes(size_t bytes) {
  // Room for a few failed keys at least: an entry the cache cannot hold would be asked for again
  // at each paint of its cell.
  bytes = std::clamp<size_t>(bytes, kMinBytes, static_cast<size_t>(INT64_MAX));
  cache_.setMaxCost(static_cast<qsizetype>(bytes));
}

size_t ThumbnailImageCache::maxBytes() const { return static_cast<size_t>(cache_.maxCost()); }

void ThumbnailImageCache::setMaxQueued(int count) { maxQueued_ = std::max(count, 1); }

QImage ThumbnailImageCache::decode(const QString& path, QSize box) {
  if (box.isEmpty()) return {};
  // Opened without blocking (a FIFO would hold the decoder, and the destructor's join, forever)
  // and read only as a regular file of a thumbnail's size.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  // Closed here once the file and its reader are gone, by the code that opened it, not inside Qt.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) return {};
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.isEmpty() || stored.width() > kMaxImageSide || stored.height() > kMaxImageSide) {
    return {};
  }
  // The orientation turns the stored image after scaling: fit its upright shape into the box.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize upright = turned ? stored.transposed() : stored;
  QSize fitted = upright.boundedTo(box) == upright ? upright : upright.scaled(box, Qt::KeepAspectRatio);
  fitted = fitted.expandedTo(QSize(1, 1));
  reader.setScaledSize(turned ? fitted.transposed() : fitted);
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Drawn as is, without a conversion at each paint.
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  }
  return image;
}

void ThumbnailImageCache::run() {
  for (;;) {
    Request request;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) lock.wait(queued_);
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    decodes_.fetch_add(1);
    QImage image = decoder_(request.path, request.key.box);
    mainThreadCalls_.post([this, key = std::move(request.key), tag = request.tag, image = std::move(image)]() mutable {
      deliver(key, tag, std::move(image));
    });
  }
}

void ThumbnailImageCache::deliver(const Key& key, int tag, QImage image) {
  requested_.remove(key);
  auto cost = static_cast<qsizetype>(image.isNull() ? kFailedCost : static_cast<size_t>(image.sizeInBytes()));
  // An image larger than the whole cache is not kept, nor asked for again at each paint.
  if (cost > cache_.maxCost()) {
    image = QImage();
    cost = static_cast<qsizetype>(kFailedCost);
  }
  cache_.insert(key, new QImage(std::move(image)), cost);
  if (ready_) ready_(key, tag);
}

}  // namespace fotello
