#include "catalog/AlbumXMLScanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unordered_set>

#include "catalog/SHA1DatFile.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/plist/PListDocumentReader.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

using fotello::AlbumData;
using fotello::AlbumXMLScanner;
using fotello::Photo;
using fotello::test::LogCapture;
using fotello::test::TempDir;
using fotello::test::writeFile;
using loomkit::Error;

namespace {

// Answers the progress questions from a script (true once the script runs out) and records them.
class ScriptedDelegate final : public fotello::AlbumXMLScannerDelegate {
 public:
  explicit ScriptedDelegate(std::vector<bool> answers = {}) : answers_(std::move(answers)) {}
  bool albumXMLScannerShouldContinueWithCurrent(uint64_t current, uint64_t total) override {
    questions.emplace_back(current, total);
    return questions.size() > answers_.size() || answers_[questions.size() - 1];
  }
  std::vector<std::pair<uint64_t, uint64_t>> questions;

 private:
  std::vector<bool> answers_;
};

// A library of three photos: 1 (edited, roll 1), 2 (roll 2; its dictionary holds a date) and 3
// (roll 99, which the roll list lacks); a master album, the user album "Trip" (5) of 1 and 3, two
// rolls whose own key lists name a key no album has, and dates, data and a dictionary of
// dictionaries around the photo table.
class LibraryFixture {
 public:
  LibraryFixture() : home_("FOTELLO_HOME", data_.path()) {
    writeFile(file("Originals/1/a.jpg"), "original of photo one");
    writeFile(file("Modified/1-1.jpg"), "edited photo one");
    writeFile(file("Originals/2/b.jpg"), "photo two");
    writeFile(file("Originals/9/c.jpg"), "photo three");
    writeIndex(true);
  }

  const std::string& path() const { return library_.path(); }
  std::string file(const std::string& name) const { return library_.file(name); }

  void writeIndex(bool captionOnTwo) const {
    const std::string lib = path();
    writeFile(file("AlbumData.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>Application Version</key><string>9.4.1</string>
	<key>Last Saved</key><date>2024-05-01T10:00:00Z</date>
	<key>Library Fingerprint</key><data>RdpmU2k+ObhM4FBZ4yHkyX2OmqQ=</data>
	<key>List of Albums</key>
	<array>
		<dict><key>AlbumId</key><integer>1</integer><key>AlbumName</key><string>Photos</string>
			<key>Master</key><true/><key>KeyList</key><array><string>1</string><string>2</string><string>3</string></array></dict>
		<dict><key>AlbumId</key><integer>5</integer><key>AlbumName</key><string>Trip</string>
			<key>KeyList</key><array><string>1</string><string>3</string></array></dict>
	</array>
	<key>List of Rolls</key>
	<array>
		<dict><key>RollID</key><integer>1</integer><key>RollName</key><string>Beach</string>
			<key>RollDateAsTimerInterval</key><real>3600</real><key>KeyPhotoKey</key><integer>1</integer>
			<key>PhotoCount</key><integer>1</integer><key>KeyList</key><array><string>1</string><string>7</string></array></dict>
		<dict><key>RollID</key><integer>2</integer><key>RollName</key><string>Town</string>
			<key>KeyList</key><array><string>2</string></array></dict>
	</array>
	<key>Master Image List</key>
	<dict>
		<key>1</key>
		<dict><key>Caption</key><string>A &amp; B</string><key>ImageType</key><string>JPEG</string>
			<key>ImagePath</key><string>)" + lib + R"(/Modified/1-1.jpg</string>
			<key>OriginalPath</key><string>)" + lib + R"(/Originals/1/a.jpg</string>
			<key>ThumbPath</key><string>)" + lib + R"(/Thumbnails/1.jpg</string>
			<key>Roll</key><integer>1</integer><key>Aspect Ratio</key><real>1.5</real>
			<key>DateAsTimerInterval</key><real>100</real></dict>
		<key>2</key>
		<dict>)" + (captionOnTwo ? "<key>Caption</key><string>B</string>" : "") + R"(
			<key>DateModified</key><date>2024-05-01T10:00:00Z</date>
			<key>ImagePath</key><string>)" + lib + R"(/Originals/2/b.jpg</string><key>Roll</key><integer>2</integer></dict>
		<key>3</key>
		<dict><key>ImagePath</key><string>)" + lib + R"(/Originals/9/c.jpg</string><key>Roll</key><integer>99</integer></dict>
	</dict>
	<key>List of Faces</key>
	<dict>
		<key>8</key><dict><key>ImagePath</key><string>)" + lib + R"(/Originals/2/b.jpg</string></dict>
	</dict>
</dict>
</plist>
)");
  }

  std::unique_ptr<AlbumData> scan(bool sax, const AlbumData* previous = nullptr, Error* error = nullptr,
                                  fotello::AlbumXMLScannerDelegate* delegate = nullptr) const {
    AlbumXMLScanner scanner(path());
    scanner.setDelegate(delegate);
    return scanner.scan(previous, sax, error);
  }

  std::string digestOf(const std::string& name) const { return *loomkit::SHA1Hash::hashPhoto(file(name)); }

 private:
  TempDir data_;
  TempDir library_;
  fotello::test::ScopedEnv home_;
};

std::map<std::string, const Photo*> byKey(const AlbumData& catalog) {
  std::map<std::string, const Photo*> photos;
  for (const Photo& photo : catalog.allPhotos()) photos[std::string(*photo.iPhotoKey())] = &photo;
  return photos;
}

// The catalog that the index read whole as a tree gives, in the catalog format with the given scan
// date: the rolls, the photos of the photo table whose roll is among them (with fresh digests;
// one that fails is left out), every album. Empty when the tree cannot be read.
loomkit::Bytes catalogFromTree(const std::string& library, std::optional<double> scanDate) {
  std::unique_ptr<loomkit::DictNode> root =
      loomkit::PListDocumentReader::dictNodeWithContentsOfFile(AlbumXMLScanner::indexPathForLibrary(library));
  if (!root) return {};
  std::vector<fotello::Roll> rolls;
  std::unordered_set<uint64_t> rollIds;
  if (const loomkit::ArrayNode* list = root->arrayNodeForKey("List of Rolls")) {
    for (size_t i = 0; i < list->size(); ++i) {
      if (const loomkit::DictNode* dict = list->dictNodeAtIndex(i)) {
        rolls.emplace_back(*dict);
        rollIds.insert(static_cast<uint64_t>(static_cast<int64_t>(rolls.back().iPhotoId())));
      }
    }
  }
  std::vector<Photo> photos;
  if (const loomkit::DictNode* table = root->dictNodeForKey("Master Image List")) {
    for (const std::string& key : table->orderedKeySet()) {
      const loomkit::DictNode* dict = table->dictNodeForKey(key);
      if (!dict) continue;
      Photo photo(key);
      photo.setFromPlist(*dict);
      if (rollIds.count(photo.rollId()) && photo.updateSHA1s()) photos.push_back(std::move(photo));
    }
  }
  std::vector<fotello::Album> albums;
  if (const loomkit::ArrayNode* list = root->arrayNodeForKey("List of Albums")) {
    for (size_t i = 0; i < list->size(); ++i) {
      if (const loomkit::DictNode* dict = list->dictNodeAtIndex(i)) albums.emplace_back().setFromPlist(*dict);
    }
  }
  AlbumData catalog(library, std::move(photos), std::move(albums), std::move(rolls), scanDate);
  return fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
}

// Each photo's record as the catalog file holds it.
std::vector<loomkit::Bytes> photoRecords(const AlbumData& catalog) {
  std::vector<loomkit::Bytes> records;
  for (const Photo& photo : catalog.allPhotos()) {
    records.push_back(fotello::test::written([&](loomkit::BufferedOutputStream& out) { return photo.writeToStream(out); }));
  }
  return records;
}

std::set<std::string> keysOf(const fotello::Album& album) {
  return std::set<std::string>(album.photoKeys().begin(), album.photoKeys().end());
}

}  // namespace

TEST(AlbumXMLScannerTest, TheTwoReadersOnOneIndex) {
  LibraryFixture library;
  for (bool sax : {true, false}) {
    SCOPED_TRACE(sax ? "event reader" : "whole-document reader");
    LogCapture log(loomkit::Log::kDebug);
    Error error;
    std::unique_ptr<AlbumData> catalog = library.scan(sax, nullptr, &error);
    ASSERT_TRUE(catalog) << error.text();
    std::map<std::string, const Photo*> photos = byKey(*catalog);

    // The event reader keeps every photo of the photo table, and only of it, without roll ids;
    // the whole-document reader keeps the photos of known rolls, with their ids.
    std::set<std::string> keys;
    for (const auto& [key, photo] : photos) keys.insert(key);
    EXPECT_EQ(keys, (sax ? std::set<std::string>{"1", "2", "3"} : std::set<std::string>{"1", "2"}));
    ASSERT_TRUE(photos.count("1") && photos.count("2"));
    EXPECT_EQ(photos["1"]->rollId(), sax ? 0u : 1u);
    EXPECT_EQ(photos["2"]->rollId(), sax ? 0u : 2u);
    EXPECT_EQ(log.contains("skipping photo because it's not in a roll: <Photo: key=3 "), !sax);

    const Photo& one = *photos["1"];
    EXPECT_EQ(one.originalSHA1(), library.digestOf("Originals/1/a.jpg"));
    EXPECT_EQ(one.modifiedSHA1(), library.digestOf("Modified/1-1.jpg"));
    EXPECT_EQ(one.caption(), "A & B");
    EXPECT_EQ(one.aspectRatio(), 1.5);
    EXPECT_EQ(one.dateTaken(), 100.0);
    EXPECT_EQ(one.thumbPath(), library.file("Thumbnails/1.jpg"));
    EXPECT_EQ(photos["2"]->originalSHA1(), library.digestOf("Originals/2/b.jpg"));
    EXPECT_FALSE(photos["2"]->modifiedSHA1());

    // Master albums only on the whole-document path; a roll's key list adds nothing anywhere.
    const AlbumData::AlbumMap& albums = catalog->albumsByIPhotoId();
    EXPECT_EQ(albums.size(), sax ? 1u : 2u);
    ASSERT_TRUE(albums.count(5));
    EXPECT_EQ(albums.at(5).name(), "Trip");
    EXPECT_EQ(keysOf(albums.at(5)), (std::set<std::string>{"1", "3"}));
    if (!sax) {
      ASSERT_TRUE(albums.count(1));
      EXPECT_TRUE(albums.at(1).isMaster());
      EXPECT_EQ(keysOf(albums.at(1)), (std::set<std::string>{"1", "2", "3"}));
    }
    const AlbumData::RollMap& rolls = catalog->rollsByIPhotoId();
    EXPECT_EQ(rolls.size(), sax ? 0u : 2u);
    if (!sax) {
      ASSERT_TRUE(rolls.count(1));
      EXPECT_EQ(rolls.at(1).name(), "Beach");
      EXPECT_EQ(rolls.at(1).date(), 3600.0);
    }

    // The catalog on disk is the one returned, complete.
    std::unique_ptr<AlbumData> saved = AlbumData::newFromCacheForIPhotoLibraryPath(library.path(), &error);
    ASSERT_TRUE(saved) << error.text();
    EXPECT_EQ(saved->photoCount(), catalog->photoCount());
    EXPECT_TRUE(saved->scanDate());
    EXPECT_EQ(saved->sha1(), catalog->sha1());
  }
}

TEST(AlbumXMLScannerTest, RescanTakesOverThePreviousPhotos) {
  for (bool sax : {true, false}) {
    SCOPED_TRACE(sax ? "event reader" : "whole-document reader");
    LibraryFixture library;
    std::unique_ptr<AlbumData> first = library.scan(sax);
    ASSERT_TRUE(first);
    // The next index no longer gives photo 2 a caption: the previous value stays.
    library.writeIndex(false);
    LogCapture log(loomkit::Log::kDebug);
    std::unique_ptr<AlbumData> second = library.scan(sax, first.get());
    ASSERT_TRUE(second);
    EXPECT_FALSE(log.contains("re-hashing")) << "unchanged files are not hashed again";
    EXPECT_EQ(byKey(*second)["2"]->caption(), "B");
    EXPECT_EQ(second->originalPhotoSHA1s(), first->originalPhotoSHA1s());
  }
}

TEST(AlbumXMLScannerTest, AbortAtTheFirstQuestionWritesNoCatalog) {
  LibraryFixture library;
  ScriptedDelegate delegate({false});
  Error error;
  EXPECT_FALSE(library.scan(true, nullptr, &error, &delegate));
  EXPECT_TRUE(error.is(fotello::kAlbumSetErrorDomain, -7)) << error.text();
  EXPECT_EQ(error.description(), "abort requested");
  EXPECT_EQ(delegate.questions.size(), 1u);
  EXPECT_FALSE(AlbumData::existsForIPhotoLibraryPath(library.path()));
  EXPECT_FALSE(fotello::test::fileExists(fotello::SHA1DatFile::libraryDatFile(library.path()).path()));
}

TEST(AlbumXMLScannerTest, AnAbortKeepsTheLastIncompleteSave) {
  LibraryFixture library;
  ScriptedDelegate delegate({true, false});
  AlbumXMLScanner scanner(library.path());
  scanner.setDelegate(&delegate);
  scanner.setIncompleteSaveInterval(std::chrono::seconds(0));
  LogCapture log(loomkit::Log::kDebug);
  Error error;
  EXPECT_FALSE(scanner.scan(nullptr, true, &error));
  EXPECT_TRUE(error.is(fotello::kAlbumSetErrorDomain, -7)) << error.text();
  EXPECT_TRUE(log.contains("index = 1; saving albumset plist"));
  // The incomplete catalog holds the one photo hashed so far, has no scan date and is not
  // marked complete.
  std::unique_ptr<AlbumData> saved = AlbumData::newFromCacheForIPhotoLibraryPath(library.path(), &error);
  ASSERT_TRUE(saved) << error.text();
  EXPECT_EQ(saved->photoCount(), 1u);
  EXPECT_FALSE(saved->scanDate());
  EXPECT_FALSE(fotello::test::fileExists(AlbumData::completeFlagPathForIPhotoLibraryPath(library.path())));
}

TEST(AlbumXMLScannerTest, MissingIndexFailsBeforeParsing) {
  LibraryFixture library;
  std::remove(library.file("AlbumData.xml").c_str());
  for (bool sax : {true, false}) {
    LogCapture log(loomkit::Log::kDebug);
    ScriptedDelegate delegate;
    Error error;
    EXPECT_FALSE(library.scan(sax, nullptr, &error, &delegate));
    EXPECT_TRUE(error.is(fotello::kAlbumXMLScannerErrorDomain, -2)) << error.text();
    EXPECT_EQ(error.description(), library.file("AlbumData.xml") + " not found");
    EXPECT_FALSE(log.contains("parsing "));
    EXPECT_TRUE(delegate.questions.empty());
  }
}

TEST(AlbumXMLScannerTest, MalformedIndexIsAParseErrorAndNothingIsSaved) {
  LibraryFixture library;
  writeFile(library.file("AlbumData.xml"), "<plist>\n<dict><key>Master Image List</key><dict></array>");
  const struct {
    bool sax;
    int64_t code;
    std::string description;
  } cases[] = {
      // The event reader carries the XML parser's own code (7: mismatched tag).
      {true, 7, "Error parsing " + library.file("AlbumData.xml") + " at line 2 column 43: mismatched tag"},
      {false, -1, "XML parse error at line 2 column 43: mismatched tag"},
  };
  for (const auto& c : cases) {
    LogCapture log(loomkit::Log::kError);
    Error error;
    EXPECT_FALSE(library.scan(c.sax, nullptr, &error));
    EXPECT_TRUE(error.is(fotello::kAlbumXMLScannerErrorDomain, c.code)) << error.text();
    EXPECT_EQ(error.description(), c.description);
    EXPECT_TRUE(log.contains("parse error: " + c.description));
  }
  EXPECT_FALSE(AlbumData::existsForIPhotoLibraryPath(library.path()));
}

TEST(AlbumXMLScannerTest, IndexThatIsNotARegularFileFailsAtOnceAndNothingIsSaved) {
  // A FIFO in the index's place used to hold the scan in its open for good (nothing writes to it).
  LibraryFixture library;
  const std::string index = library.file("AlbumData.xml");
  std::remove(index.c_str());
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  const struct {
    bool sax;
    std::string_view domain;
    std::string description;
  } cases[] = {
      {true, fotello::kAlbumXMLScannerErrorDomain,
       "Error parsing " + index + " at line 0 column 0: " + index + " is not a regular file"},
      {false, loomkit::kUnixErrorDomain, index + " is not a regular file"},
  };
  for (const auto& c : cases) {
    LogCapture log(loomkit::Log::kError);
    Error error;
    std::unique_ptr<AlbumData> catalog;
    EXPECT_TRUE(fotello::test::returnsWithoutOtherEnd(index, [&] { catalog = library.scan(c.sax, nullptr, &error); }))
        << (c.sax ? "event reader" : "whole-document reader") << " waited on the FIFO";
    EXPECT_FALSE(catalog);
    EXPECT_TRUE(error.is(c.domain, EINVAL)) << error.text();
    EXPECT_EQ(error.description(), c.description);
    EXPECT_TRUE(log.contains("parse error: " + c.description));
  }
  EXPECT_FALSE(AlbumData::existsForIPhotoLibraryPath(library.path()));
}

TEST(AlbumXMLScannerTest, DeletedOriginalIsLeftOutAndTheScanGoesOn) {
  LibraryFixture library;
  const std::string gone = library.file("Originals/2/b.jpg");
  std::remove(gone.c_str());
  for (bool sax : {true, false}) {
    LogCapture log(loomkit::Log::kWarn);
    ScriptedDelegate delegate;
    Error error;
    std::unique_ptr<AlbumData> catalog = library.scan(sax, nullptr, &error, &delegate);
    ASSERT_TRUE(catalog) << error.text();
    EXPECT_EQ(byKey(*catalog).count("2"), 0u);
    EXPECT_EQ(catalog->photoCount(), sax ? 2u : 1u);
    EXPECT_TRUE(log.contains("ignoring " + gone));
    EXPECT_TRUE(log.contains("error updating SHA1s for " + gone + ": " + gone + ": No such file or directory"));
    // The photo after the dropped one is asked about at the dropped one's place.
    using Q = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(delegate.questions, (sax ? Q{{0, 3}, {1, 3}, {1, 2}} : Q{{0, 2}, {1, 2}}));
  }
}

TEST(AlbumXMLScannerTest, LibraryDigestSetGainsTheCatalogsDigests) {
  LibraryFixture library;
  fotello::SHA1DatFile before = fotello::SHA1DatFile::libraryDatFile(library.path());
  const std::string earlier(40, 'e');
  before.addSHA1s({earlier});
  ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(before.path()));
  ASSERT_TRUE(before.save());

  ASSERT_TRUE(library.scan(true));
  fotello::SHA1DatFile after = fotello::SHA1DatFile::libraryDatFile(library.path());
  ASSERT_TRUE(after.load());
  EXPECT_EQ(after.allSHA1s(), (fotello::SHA1DatFile::SHA1Set{earlier, library.digestOf("Originals/1/a.jpg"),
                                                             library.digestOf("Modified/1-1.jpg"),
                                                             library.digestOf("Originals/2/b.jpg"),
                                                             library.digestOf("Originals/9/c.jpg")}));
}

TEST(AlbumXMLScannerTest, RescanFindsEachPreviousPhotoByItsOwnKeyText) {
  // Keys that read as one number but are spelled differently, and keys that are no plain number,
  // are different photos.
  const std::vector<std::string> keys = {"7", "007", "+7", "photo-7", "70000000000000000000", "0"};
  TempDir data, library;
  fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
  auto writeIndex = [&](bool captions) {
    std::string photos;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string path = library.file("Originals/" + std::to_string(i) + ".jpg");
      writeFile(path, "photo " + std::to_string(i));
      photos += "<key>" + keys[i] + "</key><dict><key>ImagePath</key><string>" + path + "</string>" +
                (captions ? "<key>Caption</key><string>caption of " + keys[i] + "</string>" : "") + "</dict>";
    }
    writeFile(library.file("AlbumData.xml"),
              "<plist version=\"1.0\"><dict><key>Master Image List</key><dict>" + photos + "</dict></dict></plist>");
  };
  writeIndex(true);
  std::unique_ptr<AlbumData> first = AlbumXMLScanner(library.path()).scan(nullptr, true);
  ASSERT_TRUE(first);
  writeIndex(false);
  std::unique_ptr<AlbumData> second = AlbumXMLScanner(library.path()).scan(first.get(), true);
  ASSERT_TRUE(second);
  std::map<std::string, const Photo*> photos = byKey(*second);
  ASSERT_EQ(photos.size(), keys.size());
  for (const std::string& key : keys) EXPECT_EQ(photos[key]->caption(), "caption of " + key) << key;
}

// The index is streamed, never held as a tree, yet the saved catalog is byte for byte the one the
// whole tree gives, on indexes that exercise each rule of the tree: the roll filter, master
// albums, repeated keys (the last value wins and moves to the end), tables of the wrong type,
// values that are no dictionaries, and the rolls after the photos.
TEST(AlbumXMLScannerTest, DocumentReaderSavesWhatTheWholeTreeGives) {
  // $ is the library's path; photo(n, roll) the dictionary of a photo of file n.jpg.
  auto photo = [](const std::string& n, const std::string& roll, const std::string& extra = "") {
    return "<dict><key>ImagePath</key><string>$/" + n + ".jpg</string><key>Roll</key><integer>" + roll +
           "</integer>" + extra + "</dict>";
  };
  const std::string rolls12 =
      "<key>List of Rolls</key><array><dict><key>RollID</key><integer>1</integer><key>RollName</key>"
      "<string>One</string><key>RollDateAsTimerInterval</key><integer>7200</integer></dict>"
      "<dict><key>RollID</key><string>2</string><key>PhotoCount</key><integer>3</integer></dict></array>";
  const std::string albums =
      "<key>List of Albums</key><array><dict><key>AlbumId</key><integer>1</integer><key>Master</key><true/>"
      "<key>AlbumName</key><string>All</string><key>KeyList</key><array><string>1</string><string>2</string>"
      "</array></dict><string>not an album</string><dict><key>AlbumName</key><string>Trip</string>"
      "<key>AlbumId</key><integer>4</integer><key>KeyList</key><array><string>2</string><integer>3</integer>"
      "</array></dict></array>";
  const struct {
    std::string name;
    std::string body;  // the root dictionary's entries
    size_t photos;     // in the catalog
  } cases[] = {
      {"realistic", "<key>Application Version</key><string>9</string>" + albums + rolls12 +
                        "<key>Master Image List</key><dict><key>1</key>" +
                        photo("1", "1",
                              "<key>Caption</key><string>x &amp; y</string><key>Aspect Ratio</key><real>1.5</real>"
                              "<key>DateAsTimerInterval</key><integer>99</integer><key>GUID</key><data>AA==</data>") +
                        "<key>2</key>" +
                        photo("2", "2", "<key>ThumbPath</key><string>$/t2.jpg</string><key>ImageType</key>"
                                        "<string>JPEG</string><key>Flags</key><array><dict/></array>") +
                        "<key>3</key>" + photo("3", "2") + "</dict>",
       3},
      {"rolls and albums after the photos, keys in odd order",
       "<key>Master Image List</key><dict><key>10</key>" +
           photo("1", "2", "<key>OriginalPath</key><string>$/2.jpg</string>") + "<key>9</key>" + photo("3", "1") +
           "<key>x7</key>" + photo("4", "2") + "</dict>" + rolls12 + albums,
       3},
      {"photos outside every roll dropped, the first ones too",
       rolls12 + "<key>Master Image List</key><dict><key>1</key>" + photo("1", "5") + "<key>2</key>" +
           photo("2", "2") + "<key>3</key>" + photo("3", "0") + "<key>4</key>" + photo("4", "1") + "</dict>",
       2},
      {"a photo without a roll is in none",
       rolls12 + "<key>Master Image List</key><dict><key>1</key><dict><key>ImagePath</key><string>$/1.jpg</string>"
                 "</dict></dict>",
       0},
      {"repeated photo keys: the last value, at its place",
       rolls12 + "<key>Master Image List</key><dict><key>1</key>" + photo("1", "1") + "<key>2</key>" +
           photo("2", "1") + "<key>1</key>" + photo("3", "2") + "<key>2</key><string>gone</string><key>4</key>" +
           photo("4", "1") + "</dict>",
       2},
      {"repeated tables: the last one",
       "<key>List of Rolls</key><array/><key>Master Image List</key><dict><key>1</key>" + photo("1", "1") +
           "</dict>" + rolls12 + "<key>List of Albums</key><string>none</string>" +
           "<key>Master Image List</key><dict><key>2</key>" + photo("2", "1") + "<key>3</key>" + photo("3", "2") +
           "</dict>" + albums + "<key>List of Rolls</key><date>2020-01-01T00:00:00Z</date>",
       2},
      {"tables of the wrong type", "<key>List of Rolls</key><dict><key>1</key><dict><key>RollID</key><integer>1"
                                   "</integer></dict></dict><key>Master Image List</key><array>" +
                                       photo("1", "1") + "</array><key>List of Albums</key><dict/>",
       0},
      {"empty lists",
       "<key>List of Rolls</key><array/><key>Master Image List</key><dict/><key>List of Albums</key><array/>", 0},
      {"no lists", "<key>Application Version</key><string>9</string>", 0},
      {"a missing file is left out", rolls12 + "<key>Master Image List</key><dict><key>1</key>" + photo("gone", "1") +
                                         "<key>2</key>" + photo("2", "1") + "</dict>",
       1},
      {"a photo's values repeated, dropped with their keys, or of other types",
       rolls12 +
           "<key>Master Image List</key><dict><key>1</key><dict><key>ImagePath</key><string>$/4.jpg</string>"
           "<key>ImagePath</key><string>$/1.jpg</string><key>Roll</key><string>2</string><key>Roll</key>"
           "<integer>1</integer><key>Caption</key><string>kept</string><key>Caption</key><date>2020-01-01T00:00:00Z"
           "</date><key>Aspect Ratio</key><real>1.5</real><key>Aspect Ratio</key><true/><!-- a comment -->"
           "<key>DateAsTimerInterval</key><array><real>5</real></array><key>ImageType</key><dict><key>x</key>"
           "<string>JPEG</string></dict><key>ThumbPath</key><string>$/t.jpg</string><key>Faces</key><array><dict>"
           "<key>a</key><integer>1</integer><key>b</key><real>2.5</real><key>c</key><data>AA==</data></dict>"
           "<string>x</string></array></dict>"
           "<key>2</key><dict><key>ImagePath</key><string>$/2.jpg</string><key>Roll</key><integer>1</integer>"
           "<key>Roll</key><string>1</string></dict>"
           "<key>3</key><dict><key>ImagePath</key><string>$/3.jpg</string><key>Roll</key><integer> 2</integer>"
           "<key>DateAsTimerInterval</key><integer>-7</integer><key>Aspect Ratio</key><real> 2e1</real>"
           "<key>Caption</key><string></string></dict></dict>",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    TempDir library;
    fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
    // Of sizes of their own, so that one file's stamps never pass for another's.
    for (int n = 1; n <= 4; ++n) writeFile(library.file(std::to_string(n) + ".jpg"), std::string(100 * n, 'p'));
    std::string body = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>" + c.body + "</dict></plist>\n";
    for (size_t at = body.find('$'); at != std::string::npos; at = body.find('$', at)) {
      body.replace(at, 1, library.path());
    }
    writeFile(library.file("AlbumData.xml"), body);

    Error error;
    std::unique_ptr<AlbumData> catalog = AlbumXMLScanner(library.path()).scan(nullptr, false, &error);
    ASSERT_TRUE(catalog) << error.text();
    EXPECT_EQ(catalog->photoCount(), c.photos);
    const loomkit::Bytes expected = catalogFromTree(library.path(), catalog->scanDate());
    ASSERT_FALSE(expected.empty());
    const std::string saved = fotello::test::readFile(AlbumData::cachePathForIPhotoLibraryPath(library.path()));
    EXPECT_EQ(saved, std::string(expected.begin(), expected.end()));

    // A rescan finds every kept photo's file stamps, however many photos were dropped before it,
    // and hashes nothing again.
    LogCapture log(loomkit::Log::kDebug);
    std::unique_ptr<AlbumData> again = AlbumXMLScanner(library.path()).scan(catalog.get(), false, &error);
    ASSERT_TRUE(again) << error.text();
    EXPECT_FALSE(log.contains("re-hashing"));
    EXPECT_EQ(photoRecords(*again), photoRecords(*catalog));
  }
}

// A document the whole tree refuses is refused with the same words, even when its photos were
// read before the fault, and nothing is saved.
TEST(AlbumXMLScannerTest, DocumentReaderRefusesWhatTheWholeTreeRefuses) {
  const std::string table = "<key>List of Rolls</key><array><dict><key>RollID</key><integer>1</integer></dict></array>"
                            "<key>Master Image List</key><dict><key>1</key><dict><key>ImagePath</key><string>/a.jpg"
                            "</string><key>Roll</key><integer>1</integer></dict></dict>";
  const std::string cases[] = {
      "<plist><dict>" + table + "<key>List of Albums</key><array><dict><key>AlbumId</key><integer>x</integer>"
                                "</dict></array></dict></plist>",
      "<plist><dict>" + table + "<key>Other</key><dict><string>no key</string></dict></dict></plist>",
      "<plist><dict>" + table + "<key>List of Rolls</key><array><dict><key>RollID</key><weird/></dict></array>"
                                "</dict></plist>",
      "<plist><dict>" + table + "</dict><dict/></plist>",
      // Faults inside a photo, in values a photo takes and in values it does not.
      "<plist><dict>" + table + "<key>Master Image List</key><dict><key>2</key><dict><key>Roll</key><real>e</real>"
                                "</dict></dict></dict></plist>",
      "<plist><dict>" + table + "<key>Master Image List</key><dict><key>2</key><dict><key>Rating</key><real>.</real>"
                                "</dict></dict></dict></plist>",
      "<plist><dict>" + table + "<key>Master Image List</key><dict><key>2</key><dict><key>Keywords</key><array>"
                                "<integer>x</integer></array></dict></dict></dict></plist>",
      "<plist><dict>" + table + "<key>Master Image List</key><dict><key>2</key><dict><key>Faces</key><dict>"
                                "<key>a</key><weird/></dict></dict></dict></dict></plist>",
      "<plist><dict>" + table + "<key>Master Image List</key><dict><key>2</key><dict><key>Faces</key><dict>"
                                "<string>no key</string></dict></dict></dict></dict></plist>",
      "<plist><dict>" + table + "<key>Master Image List</key><dict><key>2</key><dict><string>no key</string>"
                                "</dict></dict></dict></plist>",
      "<plist><dict>" + table + "</dict>",
      "<plist><array/></plist>",
      "<list><dict>" + table + "</dict></list>",
  };
  for (const std::string& index : cases) {
    SCOPED_TRACE(index);
    TempDir data;
    TempDir library;
    fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
    writeFile(library.file("a.jpg"), "photo");
    writeFile(library.file("AlbumData.xml"), index);
    Error treeError;
    ASSERT_FALSE(loomkit::PListDocumentReader::dictNodeWithContentsOfFile(library.file("AlbumData.xml"), &treeError));
    Error error;
    EXPECT_FALSE(AlbumXMLScanner(library.path()).scan(nullptr, false, &error));
    EXPECT_TRUE(error.is(fotello::kAlbumXMLScannerErrorDomain, -1)) << error.text();
    EXPECT_EQ(error.description(), treeError.description());
    EXPECT_FALSE(AlbumData::existsForIPhotoLibraryPath(library.path()));
  }
}

namespace {

// One photo of a generated library: its original file's bytes (absent: no such file) and, for an
// edited photo, its edited file's.
struct PhotoFiles {
  std::optional<std::string> original;
  std::optional<std::string> edited = std::nullopt;
  bool noPath = false;    // the index gives the photo no path at all
  bool editGone = false;  // the index names an edited file that does not exist
};

// A JPEG whose image data is the text, ending with the given end marker.
std::string jpegOf(const std::string& text, const std::string& end = "\xFF\xD9") {
  return std::string("\xFF\xD8\xFF\xDA\x00\x04", 6) + "ab" + text + end;
}

// A library in a folder of its own: Originals/pN.jpg and Edited/pN.jpg, and an index of every
// photo under the key N + 1.
class GeneratedLibrary {
 public:
  explicit GeneratedLibrary(const std::vector<PhotoFiles>& photos) : photos_(photos) {
    std::string entries;
    for (size_t i = 0; i < photos.size(); ++i) {
      const PhotoFiles& photo = photos[i];
      if (photo.original) writeFile(original(i), *photo.original);
      if (photo.edited) writeFile(edited(i), *photo.edited);
      entries += "<key>" + std::to_string(i + 1) + "</key><dict>";
      if (!photo.noPath && (photo.edited || photo.editGone)) {
        entries += "<key>ImagePath</key><string>" + edited(i) + "</string><key>OriginalPath</key><string>" +
                   original(i) + "</string>";
      } else if (!photo.noPath) {
        entries += "<key>ImagePath</key><string>" + original(i) + "</string>";
      }
      entries += "<key>Caption</key><string>photo " + std::to_string(i) + "</string></dict>\n";
    }
    writeFile(dir_.file("AlbumData.xml"), "<plist version=\"1.0\"><dict><key>Master Image List</key><dict>\n" +
                                              entries + "</dict></dict></plist>");
  }

  const std::string& path() const { return dir_.path(); }
  std::string original(size_t i) const { return dir_.file("Originals/p" + std::to_string(i) + ".jpg"); }
  std::string edited(size_t i) const { return dir_.file("Edited/p" + std::to_string(i) + ".jpg"); }
  // The photo number of a file of the library.
  static size_t photoOf(const std::string& path) {
    const size_t p = path.rfind("/p");
    return std::stoul(path.substr(p + 2));
  }

 private:
  std::vector<PhotoFiles> photos_;
  TempDir dir_;
};

// What a scan shows of itself: the catalog's bytes without the scan date, the delegate's
// questions, and the log lines of its digest refresh and after, without their thread (the library
// digest set is read on a thread of its own during the parse, so lines before may interleave).
struct ScanRecord {
  loomkit::Bytes catalog;
  std::vector<std::pair<uint64_t, uint64_t>> questions;
  std::vector<std::string> log;
};

// threads digest threads; with hashedAhead, every photo is hashed while the index is parsed.
ScanRecord recordScan(const GeneratedLibrary& library, unsigned threads, bool hashedAhead = false) {
  TempDir data;  // a data directory per scan, so that saves rotate alike
  fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
  ScanRecord record;
  ScriptedDelegate delegate;
  AlbumXMLScanner scanner(library.path());
  scanner.setDelegate(&delegate);
  scanner.setDigestThreads(threads);
  if (hashedAhead) scanner.setHashAheadPhotos(fotello::PhotoFileChecker::kHashAheadPhotos, true);
  LogCapture log(loomkit::Log::kTrace);
  Error error;
  std::unique_ptr<AlbumData> catalog = scanner.scan(nullptr, true, &error);
  EXPECT_TRUE(catalog) << error.text();
  if (!catalog) return record;
  record.catalog = fotello::test::written([&](auto& out) { return catalog->writeToStream(out); });
  EXPECT_GE(record.catalog.size(), 9u);
  record.catalog.resize(record.catalog.size() - 8);
  record.questions = delegate.questions;
  bool refreshing = false;
  for (std::string line : log.lines()) {
    refreshing = refreshing || line.find("updating SHA1s on") != std::string::npos;
    if (!refreshing || line.find("scanDate") != std::string::npos) continue;  // the time of the scan
    const size_t thread = line.find("[thread ");
    if (thread != std::string::npos) line.erase(thread, line.find(']', thread) + 1 - thread);
    record.log.push_back(line);
  }
  return record;
}

// Counts the files opened in a folder, as the kernel reports them.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
  }
  ~OpenCounter() { ::close(fd_); }
  // The opens reported since the last call.
  size_t take() {
    size_t opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return opens;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->mask & IN_OPEN) ++opens;
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

TEST(AlbumXMLScannerTest, DigestThreadsMakeTheSameCatalogLogAndQuestionsAsTheScanningThreadAlone) {
  std::vector<PhotoFiles> mixed;
  for (int i = 0; i < 40; ++i) {
    const std::string text = "photo " + std::to_string(i);
    switch (i % 8) {
      case 0: mixed.push_back({jpegOf(text)}); break;
      case 1: mixed.push_back({jpegOf(text), jpegOf(text + " edited")}); break;
      case 2: mixed.push_back({std::nullopt}); break;                       // original missing
      case 3: mixed.push_back({""}); break;                                 // original empty
      case 4: mixed.push_back({jpegOf(text), std::nullopt, false, true}); break;  // edit missing
      case 5: mixed.push_back({jpegOf(text, "\x12\x34")}); break;           // warns of its end marker
      case 6: mixed.push_back({text, ""}); break;                           // no JPEG; an empty edit
      case 7: mixed.push_back({jpegOf("same")}); break;                     // one digest, many photos
    }
  }
  mixed[4].noPath = true;
  mixed[4 + 16].noPath = true;
  // More photos than the pool takes ahead, so that its ring wraps many times.
  std::vector<PhotoFiles> many;
  for (size_t i = 0; i < 5 * AlbumXMLScanner::kDigestJobsAhead + 3; ++i) {
    many.push_back(i % 50 == 7 ? PhotoFiles{std::nullopt} : PhotoFiles{jpegOf(std::to_string(i))});
  }
  const struct {
    const char* name;
    std::vector<PhotoFiles> photos;
  } libraries[] = {
      {"no photos", {}},
      {"one photo", {{jpegOf("only")}}},
      {"one missing photo", {{std::nullopt}}},
      {"every kind of file", mixed},
      {"many photos", many},
  };
  for (const auto& l : libraries) {
    SCOPED_TRACE(l.name);
    GeneratedLibrary library(l.photos);
    const ScanRecord alone = recordScan(library, 0);
    for (unsigned threads : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::to_string(threads) + " digest threads");
      const ScanRecord pooled = recordScan(library, threads);
      EXPECT_EQ(pooled.catalog, alone.catalog);
      EXPECT_EQ(pooled.questions, alone.questions);
      EXPECT_EQ(pooled.log, alone.log);
    }
    // Every photo's work held from the parse to its turn gives the same.
    const ScanRecord ahead = recordScan(library, 2, true);
    EXPECT_EQ(ahead.catalog, alone.catalog);
    EXPECT_EQ(ahead.questions, alone.questions);
    EXPECT_EQ(ahead.log, alone.log);
  }
}

TEST(AlbumXMLScannerTest, AnAbortStopsTheDigestThreadsWithinTheFileEachIsOn) {
  constexpr size_t kPhotos = 64;
  constexpr uint64_t kAbortAt = 5;
  std::vector<PhotoFiles> photos;
  for (size_t i = 0; i < kPhotos; ++i) photos.push_back({jpegOf(std::to_string(i))});
  GeneratedLibrary library(photos);
  struct Case {
    unsigned threads;
    size_t hashAhead;  // photos hashed while the index is parsed, before any question
  };
  for (const Case c : {Case{1, 0}, Case{2, 0}, Case{4, 0}, Case{2, 16}}) {
    const unsigned threads = c.threads;
    SCOPED_TRACE(std::to_string(threads) + " digest threads, " + std::to_string(c.hashAhead) + " hashed ahead");
    TempDir data;
    fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
    OpenCounter opens(library.path() + "/Originals");
    // The workers are held at each photo until the scan nears it (the scan waits for a few
    // photos at a time), so that they are not done with the whole library before the abort.
    std::mutex mutex;
    std::condition_variable changed;
    size_t allowed = 0;
    bool aborted = false;
    size_t opensBeforeAbort = 0;
    struct Delegate final : fotello::AlbumXMLScannerDelegate {
      std::function<bool(uint64_t)> answer;
      bool albumXMLScannerShouldContinueWithCurrent(uint64_t current, uint64_t) override { return answer(current); }
    } delegate;
    delegate.answer = [&](uint64_t current) {
      std::lock_guard lock(mutex);
      if (current == kAbortAt) {
        opensBeforeAbort = opens.take();
        aborted = true;
      } else {
        allowed = current + 1 + fotello::PhotoDigestPool::kWakeJobs;
      }
      changed.notify_all();
      return !aborted;
    };
    AlbumXMLScanner scanner(library.path());
    scanner.setDelegate(&delegate);
    scanner.setDigestThreads(threads);
    scanner.setHashAheadPhotos(c.hashAhead);
    scanner.setDigestJobHook([&](const Photo::DigestWork& work, const fotello::PhotoDigestPool& pool) {
      const size_t photo = GeneratedLibrary::photoOf(work.original.path);
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return photo < allowed || aborted; });
      if (!aborted) return;
      // A worker that takes up a photo after the abort was answered holds it until the pool
      // is being stopped.
      lock.unlock();
      while (!pool.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Error error;
    EXPECT_FALSE(scanner.scan(nullptr, true, &error));
    EXPECT_TRUE(error.is(fotello::kAlbumSetErrorDomain, -7)) << error.text();
    EXPECT_GE(opensBeforeAbort, kAbortAt);
    EXPECT_LE(opensBeforeAbort, kAbortAt + 1 + fotello::PhotoDigestPool::kWakeJobs + c.hashAhead);
    EXPECT_LE(opens.take(), threads) << "files opened after the abort was answered";
    EXPECT_FALSE(AlbumData::existsForIPhotoLibraryPath(library.path()));
  }
}

// The document reader stamps the files of photos it drops later (their rolls come after them), so
// a kept photo must get its own file's stamps: here a dropped photo's file has the size and time
// the kept photo's file had, and the kept one changed since.
TEST(AlbumXMLScannerTest, DocumentReaderRescanSeesAKeptPhotoChangeBehindADroppedOne) {
  TempDir data;
  TempDir library;
  fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
  auto setTime = [&](const std::string& name, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, library.file(name).c_str(), times, 0), 0);
  };
  writeFile(library.file("dropped.jpg"), "same size 1");
  writeFile(library.file("kept.jpg"), "same size 2");
  setTime("dropped.jpg", 1000000000);
  setTime("kept.jpg", 1000000000);
  writeFile(library.file("AlbumData.xml"),
            "<plist><dict><key>Master Image List</key><dict>"
            "<key>1</key><dict><key>ImagePath</key><string>" + library.file("dropped.jpg") +
                "</string><key>Roll</key><integer>9</integer></dict>"
                "<key>2</key><dict><key>ImagePath</key><string>" + library.file("kept.jpg") +
                "</string><key>Roll</key><integer>1</integer></dict>"
                "</dict><key>List of Rolls</key><array><dict><key>RollID</key><integer>1</integer></dict></array>"
                "</dict></plist>");
  std::unique_ptr<AlbumData> first = AlbumXMLScanner(library.path()).scan(nullptr, false);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->photoCount(), 1u);

  writeFile(library.file("kept.jpg"), "same size 3");
  setTime("kept.jpg", 1000000500);
  std::unique_ptr<AlbumData> second = AlbumXMLScanner(library.path()).scan(first.get(), false);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->photoCount(), 1u);
  EXPECT_EQ(second->allPhotos()[0].originalSHA1(), *loomkit::SHA1Hash::hashPhoto(library.file("kept.jpg")));
}

// Photos hashed while the index is still parsed reach the right photos when the document reader
// drops others (outside the rolls, or replaced by a repeated key) before them: both readers give
// the catalog of a scan that hashes nothing ahead, failures included.
TEST(AlbumXMLScannerTest, PhotosHashedAheadOfTheScanReachTheirOwnPhotos) {
  TempDir library;
  std::string entries;
  for (int key = 1; key <= 150; ++key) {
    const std::string file = library.file("p" + std::to_string(key) + ".jpg");
    if (key % 10 != 7) writeFile(file, key % 10 == 8 ? "" : jpegOf(std::to_string(key)));  // missing, empty
    entries += "<key>" + std::to_string(key) + "</key><dict><key>ImagePath</key><string>" + file +
               "</string><key>Roll</key><integer>" + (key % 3 == 0 ? "9" : "1") + "</integer></dict>\n";
  }
  // Key 5 again, last: its first entry is dropped, its file is another photo's.
  entries += "<key>5</key><dict><key>ImagePath</key><string>" + library.file("p1.jpg") +
             "</string><key>Roll</key><integer>1</integer></dict>\n";
  writeFile(library.file("AlbumData.xml"), "<plist><dict><key>Master Image List</key><dict>\n" + entries +
                                               "</dict><key>List of Rolls</key><array><dict><key>RollID</key>"
                                               "<integer>1</integer></dict></array></dict></plist>");
  for (bool sax : {false, true}) {
    SCOPED_TRACE(sax ? "event reader" : "document reader");
    std::vector<loomkit::Bytes> catalogs;
    for (bool ahead : {false, true}) {
      TempDir data;
      fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
      AlbumXMLScanner scanner(library.path());
      scanner.setDigestThreads(ahead ? 2 : 0);
      scanner.setHashAheadPhotos(ahead ? 1000 : 0, true);
      std::unique_ptr<AlbumData> catalog = scanner.scan(nullptr, sax);
      ASSERT_TRUE(catalog);
      EXPECT_GT(catalog->photoCount(), 50u);
      catalogs.push_back(fotello::test::written([&](auto& out) { return catalog->writeToStream(out); }));
      catalogs.back().resize(catalogs.back().size() - 8);  // the scan's date
    }
    EXPECT_EQ(catalogs[0], catalogs[1]);
  }
}

TEST(AlbumXMLScannerTest, APhotoFileGoneWhileTheDigestThreadsRunIsReportedAndLeftOut) {
  constexpr size_t kGone = 2;
  std::vector<PhotoFiles> photos;
  for (size_t i = 0; i < 6; ++i) photos.push_back({jpegOf(std::to_string(i))});
  for (bool rescan : {false, true}) {
    SCOPED_TRACE(rescan ? "rescan of a changed file" : "first cataloging");
    GeneratedLibrary library(photos);
    TempDir data;
    fotello::test::ScopedEnv home("FOTELLO_HOME", data.path());
    std::unique_ptr<AlbumData> previous;
    if (rescan) {
      previous = AlbumXMLScanner(library.path()).scan(nullptr, true);
      ASSERT_TRUE(previous);
      writeFile(library.original(kGone), jpegOf("changed since"));
    }
    const std::string gone = library.original(kGone);
    AlbumXMLScanner scanner(library.path());
    ScriptedDelegate delegate;
    scanner.setDelegate(&delegate);
    scanner.setDigestThreads(2);
    // The file goes after the index named it and before a worker opens it.
    scanner.setDigestJobHook([&](const Photo::DigestWork& work, const fotello::PhotoDigestPool&) {
      if (work.original.path == gone) std::remove(gone.c_str());
    });
    LogCapture log(loomkit::Log::kWarn);
    Error error;
    std::unique_ptr<AlbumData> catalog = scanner.scan(previous.get(), true, &error);
    ASSERT_TRUE(catalog) << error.text();
    EXPECT_EQ(catalog->photoCount(), photos.size() - 1);
    EXPECT_EQ(byKey(*catalog).count(std::to_string(kGone + 1)), 0u);
    EXPECT_TRUE(log.contains("error updating SHA1s for " + gone + ": " + gone + ": No such file or directory"));
    EXPECT_TRUE(log.contains("ignoring " + gone));
    using Q = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(delegate.questions, (Q{{0, 6}, {1, 6}, {2, 6}, {2, 5}, {3, 5}, {4, 5}}));
  }
}
