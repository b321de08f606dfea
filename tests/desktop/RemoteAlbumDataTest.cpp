/*
 * Checks RemoteAlbumData, which wraps a peer's catalog. Photos sharing an original digest become
 * one RemotePhoto, albums are sorted with their checked flags, and bytes that do not load are
 * refused. Thumbnails are cached under Data.noindex/thumbnails/, then the peer's identifier, the
 * digest's first two characters, the rest of the digest and the file name. wrap builds each
 * catalog with scan date 1000 and wraps it for kKitchen with the given checked ids in the test's
 * temporary folder, so every cache path falls under that folder.
 */
#include "desktop/RemoteAlbumData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalog/ApplicationSupport.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

using fotello::Album;
using fotello::AlbumData;
using fotello::Photo;
using fotello::RemoteAlbumData;
using fotello::RemotePhoto;
using fotello::test::digest;
using fotello::test::photoWith;
using loomkit::Bytes;

namespace {

const std::string kKitchen = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";
const std::string kSHA1 = "0123456789abcdef0123456789abcdef01234567";

Album album(int32_t id, const std::string& name) {
  Album a;
  a.setInteger(id, "AlbumId");
  a.setString(name, "AlbumName");
  return a;
}

class RemoteAlbumDataTest : public ::testing::Test {
 protected:
  // Album ids in checked mark those albums; an id no album has is ignored.
  std::shared_ptr<RemoteAlbumData> wrap(std::vector<Photo> photos, std::vector<Album> albums,
                                        std::set<int32_t> checked = {}) {
    auto catalog = std::make_shared<AlbumData>(std::nullopt, std::move(photos), std::move(albums),
                                               std::vector<fotello::Roll>{}, 1000.0);
    return RemoteAlbumData::newWithAlbumData(catalog, kKitchen, {std::move(checked), home_.path()});
  }
  // The peer's cache root; a photo's folder adds the digest's first two characters, then the rest.
  std::string thumbnails() const { return home_.path() + "/Data.noindex/thumbnails/" + kKitchen + "/"; }

  fotello::test::TempDir home_;
};

}  // namespace

// Photos 1 and 2 share digest a and become one entry that keeps the first photo listed. Photo 3
// counts under its original digest b only, never under its edited digest c. Its thumbnail is named
// after its original file, for example thumbnails()/bb/<digest without its first two
// chars>/three.jpg.
TEST_F(RemoteAlbumDataTest, PhotosSharingAnOriginalDigestAreOneRemotePhoto) {
  auto data = wrap({photoWith("1", digest('a'), std::nullopt, "/lib/one.jpg"),
                    photoWith("2", digest('a'), std::nullopt, "/lib/two.jpg"),
                    photoWith("3", digest('b'), digest('c'), "/lib/edited.jpg", "/lib/three.jpg")},
                   {});
  EXPECT_EQ(data->remoteOriginalPhotoCount(), 2u) << "the edited digest is no original photo";
  auto shared = data->remoteOriginalPhotoForSHA1(digest('a'));
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->photo().iPhotoKey(), "1") << "the first photo listed under the digest";
  EXPECT_FALSE(data->remoteOriginalPhotoForSHA1(digest('c')));
  auto edited = data->remoteOriginalPhotoForSHA1(digest('b'));
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->description(),
            "<RemotePhoto: original SHA1=" + digest('b') + " remote original path=/lib/three.jpg>");
  EXPECT_EQ(edited->localThumbnailPath(), thumbnails() + "bb/" + digest('b').substr(2) + "/three.jpg")
      << "named after the original file";
  EXPECT_EQ(data->scanDate(), 1000.0);
}

// Two photos whose files share a name have different digests, so their thumbnails sit in separate
// folders and neither overwrites the other.
TEST_F(RemoteAlbumDataTest, PhotosWithOneFileNameAreCachedInTwoFolders) {
  auto data = wrap({photoWith("1", digest('a'), std::nullopt, "/lib/2020/IMG_0001.JPG"),
                    photoWith("2", digest('d'), std::nullopt, "/lib/2021/IMG_0001.JPG")},
                   {});
  auto a = data->remoteOriginalPhotoForSHA1(digest('a'));
  auto d = data->remoteOriginalPhotoForSHA1(digest('d'));
  ASSERT_TRUE(a && d);
  ASSERT_TRUE(a->localThumbnailPath() && d->localThumbnailPath());
  EXPECT_NE(*a->localThumbnailPath(), *d->localThumbnailPath());

  ASSERT_TRUE(a->storeLocalThumbnail(loomkit::bytesOf("thumb a")));
  ASSERT_TRUE(d->storeLocalThumbnail(loomkit::bytesOf("thumb d")));
  EXPECT_EQ(fotello::test::readFile(*a->localThumbnailPath()), "thumb a");
  EXPECT_EQ(fotello::test::readFile(*d->localThumbnailPath()), "thumb d");
}

// Sorting by name, then id, puts Trips 5 before Trips 9. Ids 5 and 1 are checked, and 42 matches
// no album.
TEST_F(RemoteAlbumDataTest, AlbumsComeByNameThenIdWithTheirCheckedFlags) {
  auto data = wrap({}, {album(9, "Trips"), album(3, "Birthdays"), album(5, "Trips"), album(1, "Zoo")}, {5, 1, 42});
  std::vector<std::string> order;
  for (const auto& remote : data->remoteAlbums()) {
    order.push_back(remote.name() + " " + std::to_string(remote.album().iPhotoId()) +
                    (remote.isChecked() ? " checked" : ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Birthdays 3", "Trips 5 checked", "Trips 9", "Zoo 1 checked"}));
  EXPECT_EQ(data->remoteAlbums()[0].description(), "<RemoteAlbum: name=Birthdays>");

  // A copy keeps the flag; the flag takes part in equality.
  fotello::RemoteAlbum copy = data->remoteAlbums()[1];
  EXPECT_TRUE(copy.isEqualToRemoteAlbum(data->remoteAlbums()[1]));
  copy.setChecked(false);
  EXPECT_FALSE(copy.isEqualToRemoteAlbum(data->remoteAlbums()[1]));
  EXPECT_TRUE(data->remoteAlbums()[1].isChecked());
}

// Only a 40-character lowercase hex digest and a non-empty identifier that does not climb give a
// cache path. A missing file name becomes "thumbnail". A climbing or dot file name still gets a
// path, but not under its own name.
TEST_F(RemoteAlbumDataTest, ThumbnailPathsStayInsideThePeersFolder) {
  const std::string dir = home_.path();
  const std::string peer = dir + "/Data.noindex/thumbnails/" + kKitchen + "/";
  struct Case {
    const char* what;
    std::string uuid;
    std::optional<std::string> sha1;
    std::optional<std::string> fileName;
    bool cached;                      // the photo has a cache path at all
    std::optional<std::string> path;  // the exact path, where it is plain
  };
  const std::string folder = peer + "01/" + kSHA1.substr(2);
  const std::vector<Case> cases = {
      {"a plain photo", kKitchen, kSHA1, "IMG_0001.JPG", true, folder + "/IMG_0001.JPG"},
      {"no file name", kKitchen, kSHA1, std::nullopt, true, folder + "/thumbnail"},
      {"a file name that climbs", kKitchen, kSHA1, "../../x", true, std::nullopt},
      {"a dot file name", kKitchen, kSHA1, "..", true, std::nullopt},
      {"a short digest", kKitchen, "0123", "a.jpg", false, std::nullopt},
      {"a digest with a slash", kKitchen, "01/../../../../" + std::string(25, 'a'), "a.jpg", false, std::nullopt},
      {"a digest of upper-case digits", kKitchen, "0123456789ABCDEF0123456789ABCDEF01234567", "a.jpg", false,
       std::nullopt},
      {"no digest", kKitchen, std::nullopt, "a.jpg", false, std::nullopt},
      {"an identifier that climbs", "../../../../../tmp/x", kSHA1, "a.jpg", false, std::nullopt},
      {"an empty identifier", "", kSHA1, "a.jpg", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> path = RemotePhoto::thumbnailPath(dir, c.uuid, c.sha1, c.fileName);
    EXPECT_EQ(path.has_value(), c.cached);
    if (c.path) {
      EXPECT_EQ(path, c.path);
    }
    if (!path) continue;
    // Whatever the file name, the path names one file in the photo's own folder.
    const std::filesystem::path normal = std::filesystem::path(*path).lexically_normal();
    EXPECT_EQ(normal.string(), *path);
    EXPECT_EQ(normal.parent_path().string(), folder);
  }
}

// Each successful store adds one to the version and replaces the file, so two stores leave version
// 2 and the second content.
TEST_F(RemoteAlbumDataTest, StoringAThumbnailReplacesTheFileAndCountsVersions) {
  auto data = wrap({photoWith("1", digest('a'), std::nullopt, "/lib/a.jpg"),
                    photoWith("2", "not a digest", std::nullopt, "/lib/b.jpg")},
                   {});
  auto photo = data->remoteOriginalPhotoForSHA1(digest('a'));
  ASSERT_TRUE(photo);
  EXPECT_FALSE(photo->hasLocalThumbnail());
  EXPECT_EQ(photo->imageVersion(), 0u);
  ASSERT_TRUE(photo->storeLocalThumbnail(loomkit::bytesOf("first")));
  ASSERT_TRUE(photo->storeLocalThumbnail(loomkit::bytesOf("second")));
  EXPECT_TRUE(photo->hasLocalThumbnail());
  EXPECT_EQ(photo->imageVersion(), 2u);
  EXPECT_EQ(fotello::test::readFile(*photo->localThumbnailPath()), "second");

  // A photo whose digest names no folder has no cache: storing fails and writes nothing.
  auto hostile = data->remoteOriginalPhotoForSHA1("not a digest");
  ASSERT_TRUE(hostile);
  EXPECT_FALSE(hostile->localThumbnailPath());
  loomkit::Error error;
  EXPECT_FALSE(hostile->storeLocalThumbnail(loomkit::bytesOf("x"), &error));
  EXPECT_TRUE(error.is(fotello::kRemotePhotoErrorDomain, -1));
  EXPECT_EQ(hostile->imageVersion(), 0u);
  EXPECT_FALSE(hostile->hasLocalThumbnail());
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A plain file named Data.noindex blocks creating the cache folders. The store then fails with an
// error, and the version stays 0.
TEST_F(RemoteAlbumDataTest, AStoreThatCannotCreateTheFolderFailsAndKeepsTheVersion) {
  // A file where the peer's folder should be.
  fotello::test::writeFile(home_.path() + "/Data.noindex", "in the way");
  auto data = wrap({photoWith("1", digest('a'), std::nullopt, "/lib/a.jpg")}, {});
  auto photo = data->remoteOriginalPhotoForSHA1(digest('a'));
  loomkit::Error error;
  EXPECT_FALSE(photo->storeLocalThumbnail(loomkit::bytesOf("x"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(photo->imageVersion(), 0u);
  EXPECT_FALSE(photo->hasLocalThumbnail());
}

TEST_F(RemoteAlbumDataTest, CatalogBytesThatDoNotLoadGiveNothing) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  AlbumData catalog(std::nullopt, {photoWith("1", digest('a'), std::nullopt)}, {album(1, "A")}, {}, 5.0);
  // A complete written catalog, which loads; it is the source of the cut-short case.
  Bytes good = fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
  // Empty bytes, the first half of the good bytes, and HTML each fail with an error.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"not a catalog", loomkit::bytesOf("<html>hello</html>")},
  };
  ASSERT_TRUE(RemoteAlbumData::newFromData(std::make_shared<const Bytes>(good), kKitchen, {{}, home_.path()}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loomkit::Error error;
    EXPECT_FALSE(RemoteAlbumData::newFromData(std::make_shared<const Bytes>(c.bytes), kKitchen, {{}, home_.path()},
                                              &error));
    EXPECT_FALSE(error.empty());
  }
}
