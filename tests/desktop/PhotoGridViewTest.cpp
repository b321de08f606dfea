/*
 * Tests PhotoGridView with a RemotePhotoListModel whose thumbnails are all copies of one red JPEG,
 * shown offscreen at 640 x 480. The tests read the view's image cache (decode count, cached count
 * and bytes, pending decodes) and sample pixels from a grab of the viewport. Those pixels are
 * taken at the image and caption rectangles the item delegate computes for each row, so the checks
 * follow the real layout. QAbstractItemModelTester stops a test at the first breach of the model
 * contract.
 */
#include "desktop/PhotoGridView.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTest>

#include <filesystem>
#include <set>

#include "desktop/RemotePhotoItemDelegate.h"
#include "desktop/RemotePhotoListModel.h"
#include "platform/QtMainLoop.h"
#include "tests/desktop/RemotePhotoFixtures.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using fotello::PhotoGridView;
using fotello::RemotePhotoItemDelegate;
using fotello::RemotePhotoListModel;
using fotello::test::waitUntil;

namespace {

const QColor kRed(220, 20, 20);

// Leaves room for colour shifts from JPEG compression and scaling; a grey or white pixel can never
// pass, since it would need high red with low green and blue.
bool isReddish(QRgb pixel) { return qRed(pixel) > 150 && qGreen(pixel) < 90 && qBlue(pixel) < 90; }

class PhotoGridViewTest : public ::testing::Test {
 protected:
  // The offscreen application is started once per suite, before any widget is made.
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // count photos whose thumbnails (all of one red 240 x 180 JPEG) are cached, but for the rows
  // listed in withoutFile; shown in a view of 640 x 480.
  void show(size_t count, std::set<size_t> withoutFile = {}, std::vector<std::optional<std::string>> captions = {}) {
    std::vector<fotello::Photo> photos;
    for (size_t i = 0; i < count; ++i) {
      // Rows without a given caption are called "Photo i".
      photos.push_back(fotello::test::gridPhoto(i, i < captions.size() ? captions[i] : "Photo " + std::to_string(i)));
    }
    data_ = fotello::test::gridCatalog(std::move(photos), home_.path());
    const std::string sample = home_.file("sample.jpg");
    ASSERT_TRUE(fotello::test::saveJPEG(sample, 240, 180, kRed));
    // Rows listed in withoutFile get no thumbnail file, so a test can write its own file there or
    // leave the placeholder.
    for (size_t i = 0; i < data_->remoteOriginalPhotoCount(); ++i) {
      if (withoutFile.count(i)) continue;
      const std::string path = *data_->remoteOriginalPhoto(i)->localThumbnailPath();
      // copy_file does not create parent folders, so they are made first.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::filesystem::copy_file(sample, path);
    }
    model_.setPhotos(fotello::test::remotePhotos(*data_));
    view_.resize(640, 480);
    view_.setModel(&model_);
    view_.show();
  }
  // Waits until the painted cells' decodes are all in.
  bool settled() {
    // The first wait needs at least one cached image, so it cannot end before any painting has
    // asked for a decode.
    if (!waitUntil([&] { return view_.cachedImageCount() > 0 && !view_.decodesPending(); })) return false;
    // A cell painted in a later pass asks later.
    QTest::qWait(50);
    return waitUntil([&] { return !view_.decodesPending(); });
  }
  // A row counts as visible when its cell touches the viewport even in part.
  std::vector<int> visibleRows() const {
    std::vector<int> rows;
    const QRect area = view_.viewport()->rect();
    for (int row = 0; row < model_.rowCount(); ++row) {
      if (view_.visualRect(model_.index(row)).intersects(area)) rows.push_back(row);
    }
    return rows;
  }
  // Uses the same rectangle and font the view paints with, so the image and caption areas match
  // what was drawn.
  RemotePhotoItemDelegate::Layout cell(int row) const {
    auto* delegate = static_cast<RemotePhotoItemDelegate*>(view_.itemDelegate());
    return delegate->layout(view_.visualRect(model_.index(row)), view_.font());
  }
  QRgb centreOfImage(const QImage& shot, int row) const { return shot.pixel(cell(row).image.center()); }
  QImage shot() { return view_.viewport()->grab().toImage(); }

  // The view is declared last and so destroyed first, before the model and the tester that refer
  // to it.
  fotello::test::TempDir home_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  fotello::QtMainLoop loop_;
  std::unique_ptr<fotello::RemoteAlbumData> data_;
  RemotePhotoListModel model_;
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
  PhotoGridView view_;
};

}  // namespace

TEST_F(PhotoGridViewTest, OnlyTheVisibleThumbnailsAreDecoded) {
  // 300 rows leave many cells out of sight, so decoding every row would exceed the visible count.
  show(300);
  ASSERT_TRUE(settled());
  const std::vector<int> visible = visibleRows();
  ASSERT_FALSE(visible.empty());
  ASSERT_LT(visible.size(), 100u) << "the test needs rows out of sight";
  EXPECT_EQ(view_.cachedImageCount(), visible.size());
  EXPECT_EQ(view_.imageCache().decodeCount(), visible.size());
  const QImage painted = shot();
  for (int row : visible) {
    // Cells cut by the viewport edge are skipped, since their image centre may lie outside the
    // grab.
    if (!view_.viewport()->rect().contains(cell(row).image)) continue;
    EXPECT_TRUE(isReddish(centreOfImage(painted, row))) << "row " << row;
  }

  // A page further down decodes that page.
  view_.verticalScrollBar()->setValue(view_.viewport()->height() * 3);
  ASSERT_TRUE(waitUntil([&] { return view_.imageCache().decodeCount() > visible.size() && !view_.decodesPending(); }));
  // At most one more decode per newly visible row: the rows scrolled past were not decoded.
  EXPECT_LE(view_.imageCache().decodeCount(), visible.size() + visibleRows().size());
  EXPECT_TRUE(isReddish(centreOfImage(shot(), visibleRows().back())));
}

TEST_F(PhotoGridViewTest, AFileThatDoesNotDecodeKeepsThePlaceholderAndIsNotReadAgain) {
  show(6, {1, 2});
  // Row 1: not JPEG; row 2: larger than any thumbnail may be (its header alone says so).
  const std::string corrupt = *model_.photos()[1]->localThumbnailPath();
  std::filesystem::create_directories(std::filesystem::path(corrupt).parent_path());
  fotello::test::writeFile(corrupt, "\xff\xd8\xff this is no JPEG");
  ASSERT_TRUE(fotello::test::saveJPEG(*model_.photos()[2]->localThumbnailPath(), 9000, 10, kRed));
  ASSERT_GE(visibleRows().size(), 3u);
  // A failed decode still counts, so the count equals the visible rows once rows 1 and 2 have
  // failed too.
  ASSERT_TRUE(waitUntil([&] { return view_.imageCache().decodeCount() == visibleRows().size() && !view_.decodesPending(); }));
  const size_t decodes = view_.imageCache().decodeCount();

  // Repainting asks for every cell again; an unchanged count shows failures are not read a second
  // time.
  for (int i = 0; i < 3; ++i) {
    view_.viewport()->repaint();
    QCoreApplication::processEvents();
  }
  const QImage painted = shot();
  EXPECT_EQ(view_.imageCache().decodeCount(), decodes) << "failures are remembered";
  EXPECT_TRUE(isReddish(centreOfImage(painted, 0)));
  EXPECT_FALSE(isReddish(centreOfImage(painted, 1)));
  EXPECT_FALSE(isReddish(centreOfImage(painted, 2)));

  // A thumbnail stored later is a new version: decoded and shown.
  const std::string good = home_.file("good.jpg");
  ASSERT_TRUE(fotello::test::saveJPEG(good, 120, 90, kRed));
  ASSERT_TRUE(model_.photos()[1]->storeLocalThumbnail(loomkit::bytesOf(fotello::test::readFile(good))));
  // photoDidLoad tells the model the photo changed, which leads to exactly one new decode for row
  // 1.
  model_.photoDidLoad(*model_.photos()[1]);
  ASSERT_TRUE(waitUntil([&] { return isReddish(centreOfImage(shot(), 1)); }));
  EXPECT_EQ(view_.imageCache().decodeCount(), decodes + 1);
}

TEST_F(PhotoGridViewTest, TheCacheStaysWithinItsBytes) {
  // A 192-pixel box holds a 192 x 144 image of 4 bytes a pixel: room for three.
  const size_t bound = 3 * 192 * 144 * 4 + 1000;
  // The limit is set before show, so the very first decodes already respect it.
  view_.imageCache().setMaxBytes(bound);
  show(60);
  // More than three visible rows force evictions while painting.
  ASSERT_GT(visibleRows().size(), 3u);
  ASSERT_TRUE(settled());
  EXPECT_LE(view_.cachedImageBytes(), bound);
  EXPECT_GE(view_.cachedImageCount(), 1u);
  // Each result repaints its own cell only: the evicted ones are not asked for again in a loop.
  const size_t decodes = view_.imageCache().decodeCount();
  // Waiting 200 ms shows that evicted cells do not repaint themselves into a decode loop.
  QTest::qWait(200);
  EXPECT_EQ(view_.imageCache().decodeCount(), decodes);

  // Zooming in asks for bigger images, still within the bound.
  view_.setZoom(1.0);
  ASSERT_TRUE(waitUntil([&] { return view_.imageCache().decodeCount() > decodes && !view_.decodesPending(); }));
  EXPECT_LE(view_.cachedImageBytes(), bound);
}

TEST_F(PhotoGridViewTest, CaptionsAreDrawnAsPlainText) {
  // Both rows lack files, so the captions are the only dark ink in the grab.
  show(2, {0, 1}, {"<b>x</b>", "x"});
  ASSERT_TRUE(waitUntil([&] { return !visibleRows().empty(); }));
  const QImage painted = shot();
  // The width of the caption's ink: markup drawn literally is far wider than the one letter that
  // rich text would show.
  auto inkWidth = [&](int row) {
    // Finds the leftmost and rightmost dark pixel (grey below 128) anywhere in the caption band.
    const QRect band = cell(row).caption;
    int left = band.right(), right = band.left() - 1;
    for (int y = band.top(); y <= band.bottom(); ++y) {
      for (int x = band.left(); x <= band.right(); ++x) {
        if (qGray(painted.pixel(x, y)) < 128) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    return right - left + 1;
  };
  const QFontMetrics metrics(view_.font());
  // Literal markup is at least three quarters as wide as the text "<b>x</b>", and more than three
  // times the single "x".
  EXPECT_GE(inkWidth(0), metrics.horizontalAdvance("<b>x</b>") * 3 / 4);
  EXPECT_GT(inkWidth(0), 3 * inkWidth(1));
}

TEST_F(PhotoGridViewTest, ZoomMapsToTheImageEdge) {
  struct Case {
    double zoom;
    int edge;
  };
  // The cases fit a straight line from 64 at zoom 0 to 384 at zoom 1 (0.4 gives 64 + 0.4 × 320 =
  // 192); values outside that range clamp to the ends.
  for (const Case& c : std::vector<Case>{{0, 64}, {0.4, 192}, {1, 384}, {-1, 64}, {7, 384}}) {
    SCOPED_TRACE(c.zoom);
    EXPECT_EQ(PhotoGridView::imageEdgeForZoom(c.zoom), c.edge);
  }
  EXPECT_EQ(view_.zoom(), PhotoGridView::kStartZoom);
  const QSize before = view_.gridSize();
  view_.setZoom(0.8);
  EXPECT_EQ(view_.zoom(), 0.8);
  // A larger zoom widens the grid cells.
  EXPECT_GT(view_.gridSize().width(), before.width());
}
