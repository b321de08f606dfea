/*
 * Checks the thumbnail cache's background decoding: the queue order and cap, how requests are
 * answered before and after a decode, and how the static decode fits images into a box and refuses
 * files it can't use. Requests go through ask(), which returns no value while a decode is pending
 * or queued, and returns the image once it is delivered. A ready handler records the order of
 * delivery. A custom decoder blocks on one path, so the test can fill the queue behind it at a
 * known moment.
 */
#include "desktop/ThumbnailImageCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImageWriter>

#include <future>
#include <string>
#include <vector>

#include "platform/QtMainLoop.h"
#include "tests/desktop/RemotePhotoFixtures.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using fotello::ThumbnailImageCache;
using fotello::test::waitUntil;

namespace {

class ThumbnailImageCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // Every request uses the same 100×100 box and a zero second field, so keys differ only by digest
  // and asking twice for one digest hits the same entry.
  static ThumbnailImageCache::Key key(const char* digest) { return {digest, 0, QSize(100, 100)}; }
  std::optional<QImage> ask(ThumbnailImageCache& cache, const char* digest, const std::string& path) {
    // The path provider hands back the given path, and the 0 beside it is the same for every call.
    // An empty optional means the image is not ready yet.
    return cache.image(key(digest), 0, [&] { return std::optional<std::string>(path); });
  }

  fotello::test::TempDir dir_;
  fotello::QtMainLoop loop_;
};

}  // namespace

TEST_F(ThumbnailImageCacheTest, TheNewestRequestsGoFirstAndTheOldestAreDroppedWhenTheQueueIsFull) {
  const std::string image = dir_.file("a.jpg");
  ASSERT_TRUE(fotello::test::saveJPEG(image, 400, 300, Qt::blue));
  // The decoder holds the first request until the test lets it go: meanwhile the others wait in
  // the queue.
  std::promise<void> release;
  // Shared, so the decoder lambda can hold its own copy and wait on it from the decode thread.
  std::shared_future<void> released = release.get_future().share();
  // Sets the promise at most once. Its destructor also sets it when a failed ASSERT returns early,
  // so the decoder is never left blocked on "held".
  struct Releaser {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Releaser() { (*this)(); }
  } releaser{release};
  // Only the path "held" blocks, and every other decode goes straight to the real decoder. "held"
  // names no file, so its decode fails once released.
  ThumbnailImageCache cache([released](const QString& path, QSize box) {
    if (path == "held") released.wait();
    return ThumbnailImageCache::decode(path, box);
  });
  std::vector<QString> delivered;
  cache.setReadyHandler([&](const ThumbnailImageCache::Key& done, int) { delivered.push_back(done.digest); });
  // With room for two, the third queued request pushes out the oldest.
  cache.setMaxQueued(2);
  EXPECT_FALSE(ask(cache, "held", "held"));
  // Waiting for the first decode to start makes sure "held" is being decoded, not queued, before
  // the queue fills.
  ASSERT_TRUE(waitUntil([&] { return cache.decodeCount() == 1; }));
  // Queued in the order old, middle, new: with a cap of two, old is dropped when new arrives.
  for (const char* digest : {"old", "middle", "new"}) EXPECT_FALSE(ask(cache, digest, image));
  EXPECT_FALSE(ask(cache, "new", image)) << "asked twice, queued once";

  // Lets the held decode finish. The queue then runs newest first, so new comes before middle.
  releaser();
  ASSERT_TRUE(waitUntil([&] { return !cache.decodesPending(); }));
  EXPECT_EQ(delivered, (std::vector<QString>{"held", "new", "middle"}));
  // Three decodes ran: held, new and middle. old was never decoded.
  EXPECT_EQ(cache.decodeCount(), 3u);

  // Delivered: a failure as a null image, a decode fitted into its box; the dropped one is asked
  // for anew.
  EXPECT_TRUE(ask(cache, "held", "held").value_or(QImage(1, 1, QImage::Format_RGB32)).isNull());
  // 400×300 fitted into 100×100 scales by 100/400 = 0.25, giving 100×75.
  EXPECT_EQ(ask(cache, "new", image).value_or(QImage()).size(), QSize(100, 75));
  // The dropped request left no entry, so asking for "old" queues it again and returns nothing
  // yet.
  EXPECT_FALSE(ask(cache, "old", image));
  EXPECT_TRUE(cache.decodesPending());
}

TEST_F(ThumbnailImageCacheTest, DecodesFitTheBoxAndRefuseHugeOrBrokenFiles) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
    QSize box;
    QSize decoded;  // empty: a null image
  };
  // Landscape 360×270 in 192×192 scales by 192/360, giving 192×144. The rotated case is stored as
  // 360×270, turned to 270×360, then scaled by 100/360 to 75×100. The 9000×8 image would be
  // 8×192/9000, about 0.17 pixel high, and the test expects a null image.
  const std::vector<Case> cases = {
      {"landscape, scaled down", [](const std::string& p) { return fotello::test::saveJPEG(p, 360, 270, Qt::red); },
       QSize(192, 192), QSize(192, 144)},
      {"portrait, scaled down", [](const std::string& p) { return fotello::test::saveJPEG(p, 270, 360, Qt::red); },
       QSize(192, 192), QSize(144, 192)},
      {"turned by its orientation",
       [](const std::string& p) {
         // The pixels stay wide and only an orientation transformation is written, so the tall
         // expected size comes only if decode applies it.
         QImage wide(360, 270, QImage::Format_RGB32);
         wide.fill(Qt::red);
         QImageWriter writer(QString::fromStdString(p), "jpeg");
         writer.setTransformation(QImageIOHandler::TransformationRotate90);
         return writer.write(wide);
       },
       QSize(200, 100), QSize(75, 100)},
      {"small, never enlarged", [](const std::string& p) { return fotello::test::saveJPEG(p, 40, 30, Qt::red); },
       QSize(192, 192), QSize(40, 30)},
      {"wider than any thumbnail", [](const std::string& p) { return fotello::test::saveJPEG(p, 9000, 8, Qt::red); },
       QSize(192, 192), QSize()},
      {"not an image", [](const std::string& p) { fotello::test::writeFile(p, "GIF89a but not really"); return true; },
       QSize(192, 192), QSize()},
      {"empty", [](const std::string& p) { fotello::test::writeFile(p, ""); return true; }, QSize(192, 192), QSize()},
      {"missing", [](const std::string&) { return true; }, QSize(192, 192), QSize()},
      {"a FIFO (never waited for)", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       QSize(192, 192), QSize()},
      {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, QSize(192, 192), QSize()},
  };
  // Each case gets its own file name, so the FIFO and the folder never meet a file left by an
  // earlier case.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.file("case" + std::to_string(n++));
    // For "missing" nothing is created, so the path stays absent. The FIFO has no writer, and
    // decode must return instead of blocking on it.
    ASSERT_TRUE(c.make(path));
    const QImage image = ThumbnailImageCache::decode(QString::fromStdString(path), c.box);
    // An empty expected size stands for a null image, and only a real image has its size compared.
    EXPECT_EQ(image.isNull(), c.decoded.isEmpty());
    if (!image.isNull()) {
      EXPECT_EQ(image.size(), c.decoded);
    }
  }
}
