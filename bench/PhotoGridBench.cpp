// The photo browser's image grid on large peers' catalogs: scrolling with thumbnails decoded on
// demand, and handing a 100,000-photo list to the grid.
//
//   PhotoGridBench                       runs each measurement below in a child process of its
//                                        own (so that each peak RSS is its own) and prints them
//   PhotoGridBench scroll PHOTOS         PHOTOS photos, each with a cached 360 x 270 JPEG
//                                        thumbnail (one file, hard-linked), in an offscreen grid of
//                                        1200 x 800 at the start zoom; page by page through the
//                                        whole list: set the scroll position, paint, wait for the
//                                        page's decodes, paint again. Median and worst time per page.
//   PhotoGridBench list PHOTOS           from a peer's catalog (RemoteAlbumData) of PHOTOS photos
//                                        to the list handed to the grid and its first page shown,
//                                        while a 1 ms timer on the main thread records the longest
//                                        gap between its ticks (a stall).
// No timing is asserted.
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchLibrary.h"
#include "catalog/AlbumData.h"
#include "desktop/PhotoGridView.h"
#include "desktop/RemoteAlbumData.h"
#include "desktop/RemotePhotoListModel.h"
#include "loomkit/io/BufferedInputStream.h"
#include "loomkit/io/DataInputStream.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "platform/QtMainLoop.h"

extern char** environ;

namespace {

using fotello::bench::currentRSSMiB;
using fotello::bench::peakRSSMiB;

using Clock = std::chrono::steady_clock;
using loomkit::Bytes;

const std::string kUUID = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<fotello::RemoteAlbumData> catalog(uint64_t photos, const std::string& home) {
  std::vector<fotello::Photo> records;
  records.reserve(photos);
  for (uint64_t i = 0; i < photos; ++i) records.push_back(fotello::bench::libraryPhoto(i));
  auto albumData = std::make_shared<fotello::AlbumData>(std::nullopt, std::move(records), std::vector<fotello::Album>{},
                                                        std::vector<fotello::Roll>{}, 800000000.0);
  return fotello::RemoteAlbumData::newWithAlbumData(albumData, kUUID, {{}, home});
}

std::vector<std::shared_ptr<fotello::RemotePhoto>> listOf(const fotello::RemoteAlbumData& data) {
  std::vector<std::shared_ptr<fotello::RemotePhoto>> list;
  list.reserve(data.remoteOriginalPhotoCount());
  for (size_t i = 0; i < data.remoteOriginalPhotoCount(); ++i) list.push_back(data.remoteOriginalPhoto(i));
  return list;
}

// One 360 x 270 JPEG of a gradient with noise (so that it compresses like a photo), linked to the
// thumbnail path of the first `count` photos.
bool cacheThumbnails(const fotello::RemoteAlbumData& data, size_t count, const std::string& home) {
  QImage image(360, 270, QImage::Format_RGB32);
  std::mt19937 noise(7);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const int n = static_cast<int>(noise() % 40);
      image.setPixel(x, y, qRgb(std::min(255, x * 255 / 360 + n), std::min(255, y * 255 / 270 + n), 128 + n));
    }
  }
  const std::string sample = home + "/sample.jpg";
  if (!image.save(QString::fromStdString(sample), "JPEG", 85)) return false;
  for (size_t i = 0; i < std::min(count, data.remoteOriginalPhotoCount()); ++i) {
    const std::filesystem::path path = *data.remoteOriginalPhoto(i)->localThumbnailPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::create_hard_link(sample, path, error);
    if (error) return false;
  }
  return true;
}

// Runs Qt's events until done() or the time-out.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

int scroll(uint64_t count, const std::string& home) {
  auto data = catalog(count, home);
  if (!cacheThumbnails(*data, count, home)) return 1;
  fotello::RemotePhotoListModel model;
  fotello::PhotoGridView view;
  view.resize(1200, 800);
  view.setModel(&model);
  model.setPhotos(listOf(*data));
  view.show();
  QScrollBar* bar = view.verticalScrollBar();
  runUntil([&] {
    QCoreApplication::processEvents();
    return bar->maximum() > 0;
  });

  std::vector<double> pages;
  std::vector<double> mainThread;  // the same without the wait for the decoder
  int value = 0;
  size_t decodes = 0;
  for (;;) {
    const auto start = Clock::now();
    bar->setValue(value);
    view.viewport()->repaint();
    double busy = msSince(start);
    if (!runUntil([&] { return !view.decodesPending(); })) return 1;
    const auto again = Clock::now();
    view.viewport()->repaint();
    busy += msSince(again);
    pages.push_back(msSince(start));
    mainThread.push_back(busy);
    // The last row reached, fetched and laid out: done. Otherwise the next page (the view fetches
    // more rows when the scroll bar reaches its end, and lays them out in batches meanwhile).
    const QModelIndex last = model.index(model.rowCount() - 1);
    if (!model.canFetchMore({}) && bar->value() >= bar->maximum() &&
        view.visualRect(last).intersects(view.viewport()->rect())) {
      break;
    }
    if (value >= bar->maximum()) QCoreApplication::processEvents();
    value = std::min(value + bar->pageStep(), std::max(bar->maximum(), value));
    if (pages.size() > 100000) return 1;
  }
  decodes = view.imageCache().decodeCount();
  std::vector<double> sorted = pages;
  std::sort(sorted.begin(), sorted.end());
  std::sort(mainThread.begin(), mainThread.end());
  // One thumbnail's decode alone, for scale.
  const auto decodeStart = Clock::now();
  const QString sample = QString::fromStdString(home + "/sample.jpg");
  const QSize box(fotello::PhotoGridView::imageEdgeForZoom(fotello::PhotoGridView::kStartZoom),
                  fotello::PhotoGridView::imageEdgeForZoom(fotello::PhotoGridView::kStartZoom));
  for (int i = 0; i < 50; ++i) fotello::ThumbnailImageCache::decode(sample, box);
  const double decodeMs = msSince(decodeStart) / 50;
  std::printf("grid scroll: %llu photos, %zu pages, median %.1f ms/page, worst %.1f ms (main thread's part: median "
              "%.1f ms, worst %.1f ms), %zu decodes of %.2f ms each, cache %zu images %.1f MiB, RSS now %.0f MiB, peak "
              "RSS %.0f MiB\n",
              static_cast<unsigned long long>(count), pages.size(), sorted[sorted.size() / 2], sorted.back(),
              mainThread[mainThread.size() / 2], mainThread.back(), decodes, decodeMs, view.cachedImageCount(),
              view.cachedImageBytes() / 1048576.0, currentRSSMiB(), peakRSSMiB());
  return 0;
}

int list(uint64_t count, const std::string& home) {
  auto buildStart = Clock::now();
  auto data = catalog(count, home);
  const double buildMs = msSince(buildStart);
  if (!cacheThumbnails(*data, 200, home)) return 1;
  fotello::RemotePhotoListModel model;
  fotello::PhotoGridView view;
  view.resize(1200, 800);
  view.setModel(&model);
  view.show();
  runUntil([&] { return view.isVisible(); });
  const double rssBefore = currentRSSMiB();

  // The longest gap between the ticks of a 1 ms timer on the main thread.
  auto last = Clock::now();
  double longest = 0;
  QTimer ticks;
  ticks.setInterval(1);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  ticks.start();
  runUntil([&] { return msSince(last) < 2; });
  longest = 0;

  double listMs = 0, setMs = 0, paintMs = 0;
  const auto start = Clock::now();
  QTimer::singleShot(0, [&] {
    auto t = Clock::now();
    auto photos = listOf(*data);
    listMs = msSince(t);
    t = Clock::now();
    model.setPhotos(std::move(photos));
    setMs = msSince(t);
  });
  runUntil([&] { return model.rowCount() > 0; });
  // The first page: laid out and painted (placeholders), then its decodes in.
  runUntil([&] { return view.visualRect(model.index(0)).isValid() && view.cachedImageCount() > 0; });
  const double firstPaint = msSince(start);
  auto t = Clock::now();
  view.viewport()->repaint();
  paintMs = msSince(t);
  runUntil([&] { return !view.decodesPending(); });
  const double decoded = msSince(start);
  // A while longer, for the batched layout of the first rows to finish.
  const auto settle = Clock::now();
  runUntil([&] { return msSince(settle) > 300; });
  const int fetched = model.rowCount();
  ticks.stop();
  const double rssShown = currentRSSMiB();
  // Then every row fetched and laid out, as after scrolling to the very end.
  const auto all = Clock::now();
  while (model.canFetchMore({})) model.fetchMore({});
  runUntil([&] {
    QCoreApplication::processEvents();
    view.scrollToBottom();
    return view.visualRect(model.index(model.rowCount() - 1)).intersects(view.viewport()->rect());
  });
  const double allMs = msSince(all);
  std::printf("grid list: every row fetched and laid out: %d rows in %.0f ms, RSS %.0f MiB\n", model.rowCount(), allMs,
              currentRSSMiB());
  std::printf("grid list: %llu photos: catalog built in %.0f ms (the loader's thread); on the main thread: list %.1f ms, "
              "setPhotos %.2f ms, first page painted %.1f ms, its thumbnails in %.1f ms, one repaint %.1f ms; "
              "longest main-thread stall %.1f ms; %d rows fetched; RSS %.0f MiB -> %.0f MiB, peak %.0f MiB\n",
              static_cast<unsigned long long>(count), buildMs, listMs, setMs, firstPaint, decoded, paintMs, longest,
              fetched, rssBefore, rssShown, peakRSSMiB());
  return 0;
}

// Runs this program with args in a child process and waits for it.
int child(const char* self, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(self)};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    int failed = 0;
    failed |= child(argv[0], {"scroll", "2000"});
    failed |= child(argv[0], {"scroll", "10000"});
    failed |= child(argv[0], {"list", "100000"});
    return failed;
  }
  const std::string mode = argv[1];
  const uint64_t count = std::strtoull(argv[2], nullptr, 10);
  loomkit::Log::setLevel(loomkit::Log::kWarn);
  char home[] = "/tmp/grid-bench.XXXXXX";
  if (!::mkdtemp(home)) return 1;
  ::setenv("FOTELLO_HOME", home, 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XDG_RUNTIME_DIR", home, 1);
  int status = 1;
  {
    QApplication app(argc, argv);
    fotello::QtMainLoop loop;
    status = mode == "scroll" ? scroll(count, home) : mode == "list" ? list(count, home) : 2;
  }
  std::error_code error;
  std::filesystem::remove_all(home, error);
  return status;
}
