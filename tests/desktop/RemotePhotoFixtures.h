// A peer's catalog of numbered photos wrapped as RemotePhotos, for the image grid's tests: distinct
// digests, captions and dates, thumbnails cached under a data directory of the test's own.
#pragma once

#include <QImage>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/AlbumData.h"
#include "desktop/RemoteAlbumData.h"
#include "loomkit/shared/Format.h"
#include "tests/catalog/CatalogFixtures.h"

namespace fotello::test {

inline const std::string kGridPeerUUID = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

// The i-th photo: digest i in hexadecimal, /lib/IMG_<i>.JPG, caption "Photo <i>" (nothing for
// nullopt) and date taken in seconds since 2001.
inline Photo gridPhoto(size_t i, std::optional<std::string> caption = std::nullopt, double dateTaken = 43200) {
  const std::string key = std::to_string(i + 1);
  const std::string sha1 = loomkit::strprintf("%040zx", i + 1);
  const std::string path = loomkit::strprintf("/lib/IMG_%04zu.JPG", i);
  Photo photo = photoWith(key, sha1, std::nullopt, path);
  photo.setString(caption.value_or(""), "Caption");
  photo.setReal(dateTaken, "DateAsTimerInterval");
  return photo;
}

inline std::unique_ptr<RemoteAlbumData> gridCatalog(std::vector<Photo> photos, const std::string& dataDirectory) {
  auto catalog = std::make_shared<AlbumData>(std::nullopt, std::move(photos), std::vector<Album>{},
                                             std::vector<Roll>{}, 1000.0);
  return RemoteAlbumData::newWithAlbumData(catalog, kGridPeerUUID, {{}, dataDirectory});
}

// Every RemotePhoto of the catalog, in its order.
inline std::vector<std::shared_ptr<RemotePhoto>> remotePhotos(const RemoteAlbumData& data) {
  std::vector<std::shared_ptr<RemotePhoto>> photos;
  photos.reserve(data.remoteOriginalPhotoCount());
  for (size_t i = 0; i < data.remoteOriginalPhotoCount(); ++i) photos.push_back(data.remoteOriginalPhoto(i));
  return photos;
}

// A JPEG of width x height in one colour.
inline bool saveJPEG(const std::string& path, int width, int height, QColor colour) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image.save(QString::fromStdString(path), "JPEG", 90);
}

}  // namespace fotello::test
