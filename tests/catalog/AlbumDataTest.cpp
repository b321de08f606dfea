/*
 * Tests for AlbumData, the catalog of photos, albums and rolls, covering the binary cache format
 * it writes and reads back, photo indexing by digest and key, the cache files it saves and rotates
 * beside a completion flag, its rescan decision and the limits that refuse oversized or hostile
 * input. Most tests build a catalog in memory, serialise it with writeToStream and load the bytes
 * again to compare the two. File tests point FOTELLO_HOME at a temporary directory so every cache
 * path lands inside it.
 */
#include "catalog/AlbumData.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/BooleanIO.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/plist/DictNode.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

using fotello::Album;
using fotello::AlbumData;
using fotello::Photo;
using fotello::Roll;
using fotello::test::digest;
using fotello::test::fileExists;
using fotello::test::LogCapture;
using fotello::test::photoWith;
using fotello::test::readFile;
using fotello::test::TempDir;
using fotello::test::writeFile;

namespace {

// Collects whatever writeToStream emits into one byte buffer, so tests can compare, truncate or
// patch the exact encoding.
loomkit::Bytes serialised(const AlbumData& catalog) {
  return fotello::test::written([&](auto& out) { return catalog.writeToStream(out); });
}

// Wraps the bytes in a shared const buffer because newFromData takes ownership that way; the error
// pointer may be null when a test only checks success.
std::unique_ptr<AlbumData> loaded(loomkit::Bytes bytes, loomkit::Error* error = nullptr) {
  return AlbumData::newFromData(std::make_shared<const loomkit::Bytes>(std::move(bytes)), error);
}

std::string hex(const loomkit::Bytes& bytes) {
  std::string out;
  // Lowercase two-digit hex separated by single spaces, e.g. {0x00, 0x64} gives "00 64", matching
  // the expected strings below.
  for (uint8_t b : bytes) out += loomkit::strprintf("%s%02x", out.empty() ? "" : " ", b);
  return out;
}

Album album(int32_t id, const char* name, std::initializer_list<const char*> keys) {
  Album a;
  a.setInteger(id, "AlbumId");
  a.setString(name, "AlbumName");
  // Keys are appended in the order given, and none needs to name a photo that exists.
  for (const char* key : keys) a.addPhotoKey(key);
  return a;
}

Roll roll(int32_t id, int32_t count) {
  loomkit::DictNode dict;
  dict.putInt(id, "RollID");
  dict.putString("Roll " + std::to_string(id), "RollName");
  // The roll's date is fixed, so two rolls with the same id and count are built from identical
  // dictionaries.
  dict.putDouble(5000.0, "RollDateAsTimerInterval");
  dict.putInt(count, "PhotoCount");
  return Roll(dict);
}

std::vector<std::string> keysOf(const std::vector<Photo>& photos) {
  std::vector<std::string> keys;
  // A photo without a key shows as "(null)", so such a photo still stands out in a comparison
  // instead of vanishing.
  for (const Photo& p : photos) keys.emplace_back(p.iPhotoKey().value_or("(null)"));
  return keys;
}

std::vector<std::string> keysOf(const AlbumData::PhotoList& photos) {
  std::vector<std::string> keys;
  for (const Photo* p : photos) keys.emplace_back(p->iPhotoKey().value_or("(null)"));
  return keys;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list rather than a crash, because the loop
  // test yields null when d is null.
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    // Skips ".", ".." and any hidden file, so only the cache files themselves are compared.
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  if (d) ::closedir(d);
  // Sorted as text, so "albumData.dat.10000" comes before "albumData.dat.9999" in the expected
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

void setMtime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // Sets the access and modification times alike; ASSERT_EQ in a void helper only ends this
  // helper, not the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t mtimeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // st is zero-initialised, so a path that stat cannot read yields 0.
  return st.st_mtim.tv_sec;
}

// A catalog with something of everything: two photos (one edited), an album and a roll.
std::unique_ptr<AlbumData> smallCatalog(std::optional<std::string> library, std::optional<double> scanDate) {
  std::vector<Photo> photos;
  photos.push_back(photoWith("9", digest('a'), std::nullopt, "/lib/Originals/9.jpg"));
  photos.push_back(photoWith("10", digest('b'), digest('c'), "/lib/Modified/10.jpg", "/lib/Originals/10.jpg"));
  // The first photo has no edit, while the second has an original and a modified digest; the album
  // lists both keys and the roll claims two photos.
  return std::make_unique<AlbumData>(std::move(library), std::move(photos),
                                     std::vector<Album>{album(1, "Trip", {"9", "10"})}, std::vector<Roll>{roll(7, 2)},
                                     scanDate);
}

class AlbumDataFilesTest : public ::testing::Test {
 protected:
  TempDir home_;
  TempDir library_;
  fotello::test::ScopedEnv env_{"FOTELLO_HOME", home_.path()};
  // Declared after env_, and members initialise in declaration order, so the cache path is
  // computed with FOTELLO_HOME already pointing at home_.
  std::string cache_ = AlbumData::cachePathForIPhotoLibraryPath(library_.path());
  // The directory holding the cache and its rotated copies and completion flag, which namesIn
  // lists.
  std::string dir_ = loomkit::FileSystem::parentPath(cache_);

  std::unique_ptr<AlbumData> catalog(std::optional<double> scanDate) {
    return smallCatalog(library_.path(), scanDate);
  }
};

}  // namespace

TEST(AlbumDataTest, EmptyCatalogIs29BytesAndTheScanDateTailIsWholeSeconds) {
  AlbumData empty;
  // Twenty-nine bytes with nothing in them: the version word and the three eight-byte counts that
  // the hostile-count test builds by hand, then one final byte.
  EXPECT_EQ(hex(serialised(empty)),
            "00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
  EXPECT_EQ(empty.sha1(), std::nullopt) << "no digest without a scan date";

  AlbumData dated(std::nullopt, {}, {}, {}, 100.7);  // 2001-01-01 00:01:40.7 UTC
  const loomkit::Bytes bytes = serialised(dated);
  // A scan date adds eight bytes, and the tail compared below starts at offset 28, the byte that
  // the empty catalog ends with.
  ASSERT_EQ(bytes.size(), 29u + 8u);
  EXPECT_EQ(hex(loomkit::Bytes(bytes.begin() + 28, bytes.end())), "00 00 00 00 00 00 00 00 64");
  std::unique_ptr<AlbumData> back = loaded(bytes);
  ASSERT_TRUE(back);
  // 100.7 comes back as 100.0 because only whole seconds are stored.
  EXPECT_EQ(back->scanDate(), 100.0);
  // Once a scan date exists the digest is the SHA-1 of the serialised bytes.
  EXPECT_EQ(back->sha1(), loomkit::SHA1Hash::hashData(bytes));
}

TEST(AlbumDataTest, OriginalsThatAreAnotherPhotosEditAreDropped) {
  LogCapture log(loomkit::Log::kDebug);
  std::vector<Photo> photos;
  photos.push_back(photoWith("1", digest('a'), digest('b'), "/m/1.jpg", "/o/1.jpg"));
  photos.push_back(photoWith("2", digest('b'), std::nullopt, "/o/2.jpg"));  // the edit of photo 1, imported again
  photos.push_back(photoWith("3", digest('c'), digest('c'), "/m/3.jpg", "/o/3.jpg"));  // edit kept the digest
  photos.push_back(photoWith("4", std::nullopt, std::nullopt, "/o/4.jpg"));
  AlbumData catalog(std::nullopt, std::move(photos), {}, {}, std::nullopt);

  // Photo 2 is dropped because its original digest is photo 1's edit, and photo 4 has no digest at
  // all, so neither is listed.
  EXPECT_EQ(keysOf(catalog.allPhotos()), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(keysOf(catalog.allPhotosForSHA1(digest('b'))), std::vector<std::string>{"1"});
  // Photo 3 has the same original and modified digest but appears only once under it.
  EXPECT_EQ(keysOf(catalog.allPhotosForSHA1(digest('c'))), std::vector<std::string>{"3"}) << "listed once";
  // Three digest lists: a and b lead to photo 1 and c to photo 3.
  EXPECT_EQ(catalog.photoArraysBySHA1().size(), 3u);
  EXPECT_EQ(catalog.originalPhotoSHA1s(), AlbumData::SHA1Set({digest('a'), digest('c')}));
  EXPECT_EQ(catalog.originalPhotoSHA1Count(), 2u);
  EXPECT_EQ(catalog.modifiedPhotoSHA1s(), AlbumData::SHA1Set({digest('b'), digest('c')}));
  EXPECT_EQ(log.count("originalSHA1 matches the modifiedSHA1 of another photo; dropping it"), 1u);
  EXPECT_EQ(catalog.description(), "<AlbumData: 2 photos 0 albums 0 rolls>");
}

TEST(AlbumDataTest, PhotosSharingADigestAreListedByKeyNumber) {
  LogCapture log(loomkit::Log::kDebug);
  std::vector<Photo> photos;
  for (const char* key : {"20", "3", "100"}) photos.push_back(photoWith(key, digest('d'), std::nullopt, "/x.jpg"));
  AlbumData catalog(std::nullopt, std::move(photos), {}, {}, 1.0);
  // Within one digest the photos are ordered by the number in their key, so 3 < 20 < 100, while
  // allPhotos below orders by key text.
  EXPECT_EQ(keysOf(catalog.allPhotosForSHA1(digest('d'))), (std::vector<std::string>{"3", "20", "100"}));
  // With several photos on one digest, the lowest key number wins.
  EXPECT_EQ(catalog.photoForSHA1(digest('d'))->iPhotoKey(), "3");
  EXPECT_EQ(catalog.photoForSHA1(digest('e')), nullptr);
  // Two duplicate messages for three photos: the first photo on the digest is not a duplicate.
  EXPECT_EQ(log.count("originalSHA1 is duplicate of"), 2u);
  EXPECT_EQ(keysOf(catalog.allPhotos()), (std::vector<std::string>{"100", "20", "3"})) << "written by key text";

  std::unique_ptr<AlbumData> back = loaded(serialised(catalog));
  ASSERT_TRUE(back);
  EXPECT_EQ(keysOf(back->allPhotosForSHA1(digest('d'))), (std::vector<std::string>{"3", "20", "100"}));
  // The number ordering survives the round trip and the loaded catalog compares equal to the
  // source, which has no rolls.
  EXPECT_TRUE(back->isEqualToAlbumData(catalog));
}

TEST(AlbumDataTest, RecordsAreWrittenInKeyTextAndIdOrder) {
  std::vector<Photo> photos;
  char sha1 = 'a';
  for (const char* key : {"9", "100", "10"}) photos.push_back(photoWith(key, digest(sha1++), std::nullopt, "/p"));
  std::vector<Album> albums = {album(5, "Five", {"9"}), album(2, "Two", {"10"}), album(5, "Five again", {"100"})};
  AlbumData catalog(std::nullopt, std::move(photos), std::move(albums), {roll(8, 1), roll(-1, 2)}, 10.0);
  // Text order puts "10" before "100" before "9".
  EXPECT_EQ(keysOf(catalog.allPhotos()), (std::vector<std::string>{"10", "100", "9"}));

  std::unique_ptr<AlbumData> back = loaded(serialised(catalog));
  ASSERT_TRUE(back);
  EXPECT_EQ(keysOf(back->allPhotos()), (std::vector<std::string>{"10", "100", "9"}));
  ASSERT_EQ(back->albumsByIPhotoId().size(), 2u);
  // Both albums with id 5 are written, and on load the one read second replaces the first in the
  // id map.
  EXPECT_EQ(back->albumsByIPhotoId().at(5).name(), "Five again") << "a later album replaces an earlier one";
  // Albums and rolls are keyed by id in ascending order, so id 2 comes first and the negative roll
  // id -1 before 8.
  EXPECT_EQ(back->albumsByIPhotoId().begin()->first, 2);
  ASSERT_EQ(back->rollsByIPhotoId().size(), 2u);
  EXPECT_EQ(back->rollsByIPhotoId().begin()->first, -1);
  EXPECT_EQ(back->rollsByIPhotoId().at(8).photoCount(), 1);
  // Serialising the loaded catalog gives the same bytes, so the duplicate album does not change
  // the encoding once loaded.
  EXPECT_EQ(serialised(*back), serialised(catalog));
}

TEST(AlbumDataTest, KeysAlikeInTheirFirstBytesAreOrderedByTheirWholeText) {
  std::vector<Photo> photos;
  char sha1 = 'a';
  for (const char* key : {"12345678b", "123456789", "12345678", "12345678a", "2", "1234567"}) {
    photos.push_back(photoWith(key, digest(sha1++), std::nullopt, "/p"));
  }
  AlbumData catalog(std::nullopt, std::move(photos), {}, {}, 10.0);
  // Plain text order across the whole key: a shorter key that is a prefix sorts first, and '9'
  // sorts before 'a'.
  EXPECT_EQ(keysOf(catalog.allPhotos()),
            (std::vector<std::string>{"1234567", "12345678", "123456789", "12345678a", "12345678b", "2"}));
}

TEST(AlbumDataTest, RollsHaveNoValueEquality) {
  std::unique_ptr<AlbumData> a = smallCatalog(std::nullopt, 5.0);
  // Equal to itself, as smallCatalog's roll is built without reading a stream.
  EXPECT_TRUE(a->isEqualToAlbumData(*a));
  std::unique_ptr<AlbumData> withRolls = loaded(serialised(*a));
  ASSERT_TRUE(withRolls);
  // After a round trip the roll is a separate object and rolls are not compared by value, so the
  // catalogs differ even though the bytes match.
  EXPECT_FALSE(withRolls->isEqualToAlbumData(*a));

  auto withoutRolls = [](const char* albumName) {
    std::vector<Photo> photos = {photoWith("1", digest('a'), std::nullopt, "/p")};
    return std::make_unique<AlbumData>(std::nullopt, std::move(photos), std::vector<Album>{album(1, albumName, {"1"})},
                                       std::vector<Roll>{}, std::nullopt);
  };
  EXPECT_TRUE(withoutRolls("A")->isEqualToAlbumData(*withoutRolls("A")));
  // Without rolls the comparison reaches the albums, and a differing album name alone makes the
  // catalogs unequal.
  EXPECT_FALSE(withoutRolls("A")->isEqualToAlbumData(*withoutRolls("B")));
}

TEST(AlbumDataTest, EveryTruncationFailsToLoad) {
  const loomkit::Bytes bytes = serialised(*smallCatalog(std::nullopt, 77.0));
  // Every prefix from zero bytes up to one short of the whole must fail and set an error, so no
  // partial catalog is ever returned.
  for (size_t length = 0; length < bytes.size(); ++length) {
    loomkit::Error error;
    EXPECT_FALSE(loaded(loomkit::Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)), &error))
        << length;
    EXPECT_FALSE(error.empty()) << length;
  }
  std::unique_ptr<AlbumData> whole = loaded(bytes);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->photoCount(), 2u);
  EXPECT_EQ(whole->scanDate(), 77.0);
}

TEST(AlbumDataTest, OtherVersionsAreRejected) {
  loomkit::Bytes bytes = serialised(AlbumData());
  // Byte 3 is the low byte of the big-endian version word, changing 5 to 4.
  bytes[3] = 4;
  loomkit::Error error;
  EXPECT_FALSE(loaded(bytes, &error));
  EXPECT_EQ(error, loomkit::Error("AlbumDataErrorDomain", -1, "invalid AlbumData version 4; expected 5"));
}

TEST(AlbumDataTest, HostileCountsFailWithoutAllocatingForThem) {
  auto header = [](uint64_t photos) {
    loomkit::Bytes b;
    loomkit::IntegerIO::writeUInt32(5, b);
    loomkit::IntegerIO::writeUInt64(photos, b);
    return b;
  };
  auto withTail = [](loomkit::Bytes b, std::initializer_list<uint64_t> counts) {
    for (uint64_t c : counts) loomkit::IntegerIO::writeUInt64(c, b);
    return b;
  };
  loomkit::Bytes hugeString = header(1);
  loomkit::StringIO::write(digest('a'), hugeString);
  loomkit::BooleanIO::write(true, hugeString);
  // The length claims 0x7fffffff bytes while only three follow, so the read must fail on the
  // missing data.
  loomkit::IntegerIO::writeUInt64(0x7fffffff, hugeString);  // a modified digest of 2 GiB, 3 bytes present
  hugeString.insert(hugeString.end(), {'a', 'b', 'c'});
  loomkit::Bytes absurdString = hugeString;
  // The offset passes the version, the photo count, the original digest as StringIO writes it, the
  // boolean and four bytes of the length, landing on its top low-order byte: 0x7fffffff becomes
  // 0x80ffffff, which is over 2 GiB.
  absurdString[4 + 8 + 1 + 8 + 40 + 1 + 4] = 0x80;  // more than 2 GiB: refused before reading
  loomkit::Bytes hugeKeyList = withTail(header(0), {1});
  loomkit::StringIO::write(std::string_view("A"), hugeKeyList);
  loomkit::IntegerIO::writeInt32(1, hugeKeyList);
  loomkit::BooleanIO::write(false, hugeKeyList);
  // One album claims UINT64_MAX / 2 photo keys with nothing after the count.
  loomkit::IntegerIO::writeUInt64(UINT64_MAX / 2, hugeKeyList);

  const struct {
    const char* name;
    loomkit::Bytes bytes;
    const char* domain;
  } cases[] = {
      {"photo count 2^32", header(uint64_t{1} << 32), "BufferedInputStreamErrorDomain"},
      {"photo count 2^64-1", header(UINT64_MAX), "BufferedInputStreamErrorDomain"},
      {"album count 2^40", withTail(header(0), {uint64_t{1} << 40}), "BufferedInputStreamErrorDomain"},
      {"roll count 2^62", withTail(header(0), {0, uint64_t{1} << 62}), "BufferedInputStreamErrorDomain"},
      {"album key count 2^63", hugeKeyList, "BufferedInputStreamErrorDomain"},
      {"string of 2 GiB", hugeString, "BufferedInputStreamErrorDomain"},
      {"string of more than 2 GiB", absurdString, "InputStreamErrorDomain"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    loomkit::Error error;
    EXPECT_FALSE(loaded(c.bytes, &error)) << c.name;
    // Counts and lengths the stream cannot supply fail in the buffered stream's domain; the length
    // over 2 GiB is refused by the input stream before any read.
    EXPECT_EQ(error.domain(), c.domain) << c.name << ": " << error.text();

    // Each case is also loaded from a cache file and from a stream of unknown length, so all three
    // entry points refuse it.
    writeFile(dir.file("c.dat"), std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_FALSE(AlbumData::newFromCacheFile(dir.file("c.dat"), "/lib", &error)) << c.name;
    auto in = fotello::test::over(c.bytes);
    EXPECT_FALSE(AlbumData::loadFromStream(*in, AlbumData::kUnknownLength, std::nullopt, &error)) << c.name;
  }
}

TEST(AlbumDataTest, DigestIsComputedOnceForAllThreads) {
  std::unique_ptr<AlbumData> catalog = smallCatalog(std::nullopt, 3.0);
  const std::string expected = loomkit::SHA1Hash::hashData(serialised(*catalog));
  std::vector<const std::optional<std::string>*> seen(4);
  std::vector<std::thread> threads;
  // Each thread records the address of the digest that sha1() returns a reference to.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &catalog->sha1(); });
  for (std::thread& t : threads) t.join();
  for (const auto* sha1 : seen) {
    // One shared address shows that the digest is stored once, not recomputed per thread.
    ASSERT_EQ(sha1, seen[0]);
    EXPECT_EQ(*sha1, expected);
  }
}

TEST_F(AlbumDataFilesTest, MissingCacheIsAnEmptyCatalogAndSavedOneLoadsBack) {
  EXPECT_FALSE(AlbumData::existsForIPhotoLibraryPath(library_.path()));
  loomkit::Error error;
  // A missing cache is not an error: it loads as an empty catalog with no scan date, which needs a
  // rescan.
  std::unique_ptr<AlbumData> none = AlbumData::newFromCacheForIPhotoLibraryPath(library_.path(), &error);
  ASSERT_TRUE(none) << error.text();
  EXPECT_EQ(none->photoCount(), 0u);
  EXPECT_EQ(none->scanDate(), std::nullopt);
  EXPECT_TRUE(none->needsRescan());

  std::unique_ptr<AlbumData> saved = catalog(1000.0);
  ASSERT_TRUE(saved->save(&error)) << error.text();
  EXPECT_TRUE(AlbumData::existsForIPhotoLibraryPath(library_.path()));
  // The cache sits under the home directory, then Data.noindex/datfiles, then the full library
  // path.
  EXPECT_EQ(cache_, home_.path() + "/Data.noindex/datfiles" + library_.path() + "/albumData.dat");
  const std::string file = readFile(cache_);
  // The digest of a saved catalog equals the SHA-1 of the file's bytes.
  EXPECT_EQ(saved->sha1(), loomkit::SHA1Hash::hashData(file.data(), file.size())) << "the digest is the file's";
  std::unique_ptr<AlbumData> back = AlbumData::newFromCacheForIPhotoLibraryPath(library_.path(), &error);
  ASSERT_TRUE(back) << error.text();
  EXPECT_EQ(back->iPhotoLibraryPath(), library_.path());
  EXPECT_EQ(back->sha1(), saved->sha1());
  // Digest c is photo 10's edit, so edits can be looked up after a reload.
  EXPECT_EQ(back->photoForSHA1(digest('c'))->iPhotoKey(), "10");
}

TEST_F(AlbumDataFilesTest, SavesRotateUpToThreeOlderCopies) {
  // Each save moves the previous file to the next number, and a catalog without a scan date does
  // not create the completion flag.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(catalog(std::nullopt)->save());
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"albumData.dat", "albumData.dat.0001", "albumData.dat.0002",
                                                     "albumData.dat.0003"}))
      << "incomplete saves leave the completion flag alone";
  // A fourth rotation numbers the copy 0004 and drops the lowest, 0001, keeping three; the scan
  // date makes this save write the completion flag.
  ASSERT_TRUE(catalog(50.0)->save());
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"albumData.dat", "albumData.dat.0002", "albumData.dat.0003",
                                                     "albumData.dat.0004", "albumData.dat.complete"}));

  // Numbers past four digits still rotate by their value.
  for (const char* old : {"albumData.dat.0002", "albumData.dat.0003", "albumData.dat.0004"}) {
    ASSERT_EQ(::unlink((dir_ + "/" + old).c_str()), 0);
  }
  for (const char* old : {"albumData.dat.9998", "albumData.dat.9999", "albumData.dat.10000"}) {
    writeFile(dir_ + "/" + old, "old");
  }
  ASSERT_TRUE(catalog(50.0)->save());
  // The new copy takes the highest number plus one, 10001, and the lowest by value, 9998, is
  // dropped even though text order would put it after 10000.
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"albumData.dat", "albumData.dat.10000", "albumData.dat.10001",
                                                     "albumData.dat.9999", "albumData.dat.complete"}));
}

TEST_F(AlbumDataFilesTest, SaveFailures) {
  loomkit::Error error;
  // A default catalog has no library path, so there is no cache path to save to.
  EXPECT_FALSE(AlbumData().save(&error)) << "a peer's catalog has no library";

  ASSERT_TRUE(loomkit::FileSystem::ensureParentPathExistsForPath(dir_));
  // A plain file occupies the cache directory's path, so creating the cache inside it must fail.
  writeFile(dir_, "a file where the directory belongs");
  EXPECT_FALSE(catalog(1.0)->save(&error));
  EXPECT_EQ(error.domain(), "FileErrorDomain");
}

TEST_F(AlbumDataFilesTest, RescanFollowsTheIndexAgainstTheCompleteCatalog) {
  const std::string index = library_.file("AlbumData.xml");
  writeFile(index, "<plist/>");
  std::unique_ptr<AlbumData> incomplete = catalog(std::nullopt);
  ASSERT_TRUE(incomplete->save());
  // Without a scan date a rescan is needed whatever the timestamps say.
  EXPECT_TRUE(incomplete->needsRescan()) << "no scan date";

  std::unique_ptr<AlbumData> complete = catalog(10.0);
  ASSERT_TRUE(complete->save());
  const time_t saved = mtimeOf(cache_);
  const struct {
    const char* name;
    time_t indexTime;
    bool needs;
  } cases[] = {{"index older", saved - 100, false}, {"same second", saved, false}, {"index touched later", saved + 5, true}};
  LogCapture log(loomkit::Log::kDebug);
  for (const auto& c : cases) {
    setMtime(index, c.indexTime);
    // Reset every time in case needsRescan or setting the index time changed the cache's time.
    setMtime(cache_, saved);
    EXPECT_EQ(complete->needsRescan(), c.needs) << c.name;
  }
  EXPECT_TRUE(log.contains("AlbumXML does not need rescan"));
  EXPECT_TRUE(log.contains("AlbumXML needs rescan"));

  setMtime(index, saved - 100);
  // With the index older again, removing the completion flag alone forces a rescan.
  ASSERT_EQ(::unlink(AlbumData::completeFlagPathForIPhotoLibraryPath(library_.path()).c_str()), 0);
  EXPECT_TRUE(complete->needsRescan()) << "no completion flag";
  ASSERT_TRUE(loomkit::FileSystem::touchFileAtPath(AlbumData::completeFlagPathForIPhotoLibraryPath(library_.path())));
  EXPECT_FALSE(complete->needsRescan());
  ASSERT_EQ(::unlink(index.c_str()), 0);
  // A missing index file also forces a rescan.
  EXPECT_TRUE(complete->needsRescan()) << "no index file";
}

namespace {

// A catalog of n photos with captions and one album listing every key, with a scan date.
std::unique_ptr<AlbumData> catalogOf(int n) {
  std::vector<Photo> photos;
  Album album;
  album.setInteger(1, "AlbumId");
  album.setString("All", "AlbumName");
  for (int i = 0; i < n; ++i) {
    char sha1[41];
    // Each photo gets a distinct 40-character zero-padded hex digest made from its index.
    std::snprintf(sha1, sizeof sha1, "%040x", i);
    // Keys run from 1 to n, and the album lists them all in that order.
    photos.push_back(photoWith(std::to_string(i + 1), std::string_view(sha1), std::nullopt));
    album.addPhotoKey(std::to_string(i + 1));
  }
  return std::make_unique<AlbumData>(std::nullopt, std::move(photos), std::vector<Album>{album}, std::vector<Roll>{},
                                     100.0);
}

}  // namespace

TEST(AlbumDataLimitsTest, AStreamLoadsAsItsBytesWithinTheLimitsAndIsRefusedBeyondEach) {
  auto catalog = catalogOf(300);
  const loomkit::Bytes bytes = serialised(*catalog);
  loomkit::Bytes padded = bytes;
  padded.push_back(0);
  const loomkit::Bytes half(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2));
  // The memory charged for one photo record, used to set memory limits in whole multiples of
  // photos.
  const uint64_t photoMemory = AlbumData::recordMemory(*catalogOf(1)->allPhotos().begin());
  auto limited = [](auto set) {
    AlbumData::LoadLimits limits;
    set(limits);
    return limits;
  };
  // Every limit that refuses a catalog reports this domain and kTooLargeCode.
  const std::string tooLarge(fotello::kAlbumDataErrorDomain);
  struct Case {
    const char* name;
    const loomkit::Bytes& in;
    AlbumData::LoadLimits limits;
    std::string domain;       // empty: the catalog loads to its bytes
    std::string description;  // the error's description, or a part of it after "..."
  };
  const Case cases[] = {
      {"no limits", bytes, {}, "", ""},
      {"a peer's limits", bytes, AlbumData::peerLoadLimits(), "", ""},
      {"exactly the limit of bytes", bytes, limited([&](auto& l) { l.maxBytes = bytes.size(); }), "", ""},
      {"one byte over the limit", bytes, limited([&](auto& l) { l.maxBytes = bytes.size() - 1; }), tooLarge,
       "catalog exceeds the limit of " + std::to_string(bytes.size() - 1) + " bytes"},
      {"trailing bytes over the limit", padded, limited([&](auto& l) { l.maxBytes = bytes.size(); }), tooLarge,
       "catalog exceeds the limit of " + std::to_string(bytes.size()) + " bytes"},
      {"more photos than the limit", bytes, limited([](auto& l) { l.maxPhotos = 299; }), tooLarge,
       "catalog of 300 photos exceeds the limit of 299 photos"},
      {"a digest longer than the longest text", bytes, limited([](auto& l) { l.maxTextLength = 39; }), tooLarge,
       "...catalog text value exceeds the limit of 39 bytes"},
      {"photos beyond the memory limit", bytes, limited([&](auto& l) { l.maxMemory = 100 * photoMemory; }), tooLarge,
       "catalog needs more than the limit of " + std::to_string(100 * photoMemory) + " bytes of memory"},
      {"album keys beyond the memory limit", bytes,
       limited([&](auto& l) { l.maxMemory = 300 * photoMemory + 100 * Album::kKeyOverhead; }), tooLarge,
       "...album 1: photo keys need more than"},
      {"a stream that ends early", half, AlbumData::peerLoadLimits(),
       std::string(loomkit::BufferedInputStream::errorDomain()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loomkit::DataInputStream in(c.in);
    loomkit::Error error;
    std::unique_ptr<AlbumData> loaded = AlbumData::newFromStream(in, c.limits, &error);
    if (c.domain.empty()) {
      ASSERT_TRUE(loaded) << error.description();
      // A catalog that loads under limits encodes to the same bytes and has the same digest as the
      // unrestricted source.
      EXPECT_EQ(serialised(*loaded), bytes);
      EXPECT_EQ(loaded->sha1(), catalog->sha1());
      continue;
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error.domain(), c.domain) << error.description();
    if (c.domain == tooLarge) {
      EXPECT_EQ(error.code(), AlbumData::kTooLargeCode);
    }
    // A leading "..." means only the rest must occur within the description.
    if (c.description.rfind("...", 0) == 0) {
      EXPECT_NE(error.description().find(c.description.substr(3)), std::string::npos) << error.description();
    } else if (!c.description.empty()) {
      EXPECT_EQ(error.description(), c.description);
    }
  }

  // The stream's own bound on texts is back after a bounded load.
  auto in = fotello::test::over(bytes);
  // Saved before loading with the 39-byte text limit, which must fail.
  const uint64_t before = in->maxAppendLength();
  EXPECT_FALSE(AlbumData::loadFromStream(*in, bytes.size(), std::nullopt, cases[6].limits));
  // The text bound narrowed for the load is restored on the stream even after the failure.
  EXPECT_EQ(in->maxAppendLength(), before);
}
