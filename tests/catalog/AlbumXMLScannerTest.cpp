#include "catalog/AlbumXMLScanner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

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
