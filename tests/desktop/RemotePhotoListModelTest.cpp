/*
 * Checks RemotePhotoListModel, a flat list model that takes a whole list of RemotePhotos at once
 * but turns them into rows one batch of kBatchSize at a time, as a view fetches more. The fixture
 * builds numbered photos with the grid fixtures, wraps them in a RemoteAlbumData under a temporary
 * directory and hands the model its RemotePhotos. A QAbstractItemModelTester checks every change
 * against the model rules. The tests follow batching and resets, which row a loaded thumbnail
 * repaints, and the texts a row shows.
 */
#include "desktop/RemotePhotoListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>
#include <QTextDocument>

#include <cmath>
#include <limits>

#include "desktop/RemotePhotoItemDelegate.h"
#include "tests/desktop/RemotePhotoFixtures.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

using fotello::RemotePhotoListModel;
using fotello::test::gridCatalog;
using fotello::test::gridPhoto;
using fotello::test::remotePhotos;

namespace {

class RemotePhotoListModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fotello::test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { fotello::test::OffscreenApplication::stop(); }

  // Photo i gets the caption "Photo i", so rows differ in display text as well as in digest.
  void load(size_t count) {
    std::vector<fotello::Photo> photos;
    for (size_t i = 0; i < count; ++i) photos.push_back(gridPhoto(i, "Photo " + std::to_string(i)));
    data_ = gridCatalog(std::move(photos), home_.path());
    model_.setPhotos(remotePhotos(*data_));
  }
  void fetchAll() {
    while (model_.canFetchMore({})) model_.fetchMore({});
  }

  fotello::test::TempDir home_;
  std::unique_ptr<fotello::RemoteAlbumData> data_;
  RemotePhotoListModel model_;
  // Declared after model_, the tester is built once the model exists and is destroyed before it;
  // in Fatal mode it ends the test at the first broken model rule.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}  // namespace

TEST_F(RemotePhotoListModelTest, ALongListComesInBatches) {
  // With 5000 photos only the first batch are rows at first, so an index at row kBatchSize lies
  // past them and photoAt gives nothing.
  load(5000);
  EXPECT_EQ(model_.rowCount(), RemotePhotoListModel::kBatchSize);
  EXPECT_EQ(model_.photos().size(), 5000u) << "the list holds every photo from the start";
  EXPECT_TRUE(model_.canFetchMore({}));
  EXPECT_FALSE(model_.photoAt(model_.index(RemotePhotoListModel::kBatchSize)));

  // rowsInserted carries parent, first and last; one fetch adds exactly the second batch, rows
  // kBatchSize through 2 * kBatchSize - 1.
  QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
  model_.fetchMore({});
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), RemotePhotoListModel::kBatchSize);
  EXPECT_EQ(inserted[0][2].toInt(), 2 * RemotePhotoListModel::kBatchSize - 1);
  fetchAll();
  EXPECT_EQ(model_.rowCount(), 5000);
  EXPECT_FALSE(model_.canFetchMore({}));
  EXPECT_EQ(model_.photoAt(model_.index(4999)), model_.photos()[4999]);
  // PhotoRole holds a raw pointer to the very RemotePhoto the list owns, and SHA1Role holds its
  // original digest as text.
  EXPECT_EQ(model_.index(4999).data(RemotePhotoListModel::PhotoRole).value<fotello::RemotePhoto*>(),
            model_.photos()[4999].get());
  EXPECT_EQ(model_.index(4999).data(RemotePhotoListModel::SHA1Role).toString().toStdString(),
            std::string(model_.photos()[4999]->originalSHA1()));
  EXPECT_EQ(model_.rowCount(model_.index(0)), 0) << "a list has no children";

  // A shorter list starts over with a reset; an empty one has nothing to fetch.
  QSignalSpy reset(&model_, &QAbstractItemModel::modelReset);
  // Going from 5000 rows to 10 must send one modelReset, and 10 rows fit in the first batch, so
  // nothing is left to fetch.
  load(10);
  EXPECT_EQ(reset.size(), 1);
  EXPECT_EQ(model_.rowCount(), 10);
  EXPECT_FALSE(model_.canFetchMore({}));
  model_.clear();
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_TRUE(model_.photos().empty());
  EXPECT_FALSE(model_.canFetchMore({}));
}

TEST_F(RemotePhotoListModelTest, AStoredThumbnailChangesOnlyItsFetchedRow) {
  load(2500);
  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  const auto& photos = model_.photos();

  // A loaded thumbnail names only its own row as both ends of dataChanged, with ImageVersionRole
  // among the roles so that views redraw the image.
  model_.photoDidLoad(*photos[10]);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 10);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 10);
  EXPECT_TRUE(changed[0][2].value<QList<int>>().contains(RemotePhotoListModel::ImageVersionRole));

  changed.clear();
  model_.photoDidLoad(*photos[2400]);
  EXPECT_EQ(changed.size(), 0) << "not fetched yet";
  fotello::RemotePhoto stranger(std::make_shared<fotello::Photo>(gridPhoto(99999)), nullptr);
  model_.photoDidLoad(stranger);
  EXPECT_EQ(changed.size(), 0) << "not in the list";

  // Rows fetched after the first lookup are found too.
  fetchAll();
  model_.photoDidLoad(*photos[2400]);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2400);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 2400);

  // After a new list, the old rows are forgotten.
  changed.clear();
  // photos refers to the model's own list, so this photo's pointer is copied out before load(3)
  // replaces that list.
  auto old = photos[5];
  load(3);
  model_.photoDidLoad(*old);
  EXPECT_EQ(changed.size(), 0);
}

TEST_F(RemotePhotoListModelTest, TextsArePlainAndDatesShort) {
  const QString newYear = QLocale().toString(QDate(2001, 1, 1), QLocale::ShortFormat);
  const QString later = QLocale().toString(QDate(2021, 6, 15), QLocale::ShortFormat);
  // Unix seconds for noon UTC, shifted by the constant onto the catalog's seconds-since-2001
  // scale; the default 43200, twelve hours, lands on newYear.
  const double june2021 = QDateTime(QDate(2021, 6, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch() - 978307200.0;
  struct Case {
    const char* what;
    std::optional<std::string> caption;
    bool hasFile;
    double date;
    QString display;
    QString dateText;
  };
  const std::vector<Case> cases = {
      {"a caption", "Beach", true, 43200, "Beach", newYear},
      {"markup stays literal", "<b>x</b> & <i>y</i>", true, june2021, "<b>x</b> & <i>y</i>", later},
      {"no caption: the file name", std::nullopt, true, 43200, "IMG_0000.JPG", newYear},
      {"neither", std::nullopt, false, 43200, "", newYear},
      {"no number for a date", "Beach", true, std::nan(""), "Beach", ""},
      {"a date past any calendar", "Beach", true, 1e300, "Beach", ""},
      {"an endless date", "Beach", true, -std::numeric_limits<double>::infinity(), "Beach", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fotello::Photo photo = gridPhoto(0, c.caption, c.date);
    // With no file, photoWith rebuilds the photo without an image path and the caption is empty,
    // so the display text has nothing to fall back on.
    if (!c.hasFile) photo = fotello::test::photoWith("1", std::string(40, 'a'), std::nullopt, std::nullopt);
    if (!c.hasFile) photo.setString("", "Caption");
    if (!c.hasFile) photo.setReal(c.date, "DateAsTimerInterval");
    data_ = gridCatalog({photo}, home_.path());
    model_.setPhotos(remotePhotos(*data_));
    const QModelIndex row = model_.index(0);
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), c.display);
    EXPECT_EQ(row.data(RemotePhotoListModel::DateTextRole).toString(), c.dateText);
    const QString tip = row.data(Qt::ToolTipRole).toString();
    // The tool tip joins display and date text with a line feed, or shows whichever one is not
    // empty.
    EXPECT_EQ(tip, c.display.isEmpty() || c.dateText.isEmpty() ? c.display + c.dateText
                                                                : c.display + "\n" + c.dateText);
    // The tool tip's markup shows the text as it is.
    QTextDocument shown;
    // Read back as plain text, the delegate's markup must give the tip unchanged, so "<b>" and "&"
    // are escaped rather than rendered.
    shown.setHtml(fotello::RemotePhotoItemDelegate::toolTipMarkup(tip));
    EXPECT_EQ(shown.toPlainText(), tip);
  }
}
