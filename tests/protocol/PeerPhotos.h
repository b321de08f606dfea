// A peer catalog's records as the downloads see them: a photo with its digest, file, roll, date
// and announced size, and a named roll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/Photo.h"
#include "catalog/Roll.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/Format.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"

namespace fotello::test {

// The originals' modification time the peer announces.
inline constexpr int64_t kPeerPhotoMTime = 1234567890;

// A photo record of the peer's catalog: its digest, file, roll and date (a PNG, as photolib takes
// the small test PNGs).
inline Photo peerPhoto(const std::string& key, const std::string& sha1, const std::string& imagePath, uint64_t roll,
                       double date, uint64_t size = 0) {
  using loomkit::IntegerIO;
  using loomkit::StringIO;
  loomkit::Bytes b;
  StringIO::write(std::string_view(sha1), b);
  StringIO::write(std::nullopt, b);
  StringIO::write(std::string_view(key), b);
  StringIO::write(std::string_view(imagePath), b);
  StringIO::write(std::nullopt, b);
  StringIO::write(std::string_view("/thumbs/t.jpg"), b);
  StringIO::write(std::string_view("1.500000"), b);
  StringIO::write(std::string_view("caption"), b);
  StringIO::write(std::string_view("PNG"), b);
  IntegerIO::writeUInt64(size, b);
  IntegerIO::writeInt64(kPeerPhotoMTime, b);
  IntegerIO::writeInt64(0, b);
  for (int i = 0; i < 3; ++i) IntegerIO::writeUInt64(0, b);
  StringIO::write(std::string_view(loomkit::strprintf("%f", date)), b);
  IntegerIO::writeUInt64(roll, b);
  auto in = over(std::move(b));
  return *Photo::initFromStream(*in);
}

inline Roll peerRoll(int32_t id, std::optional<std::string> name) {
  loomkit::DictNode dict;
  dict.putInt(id, "RollID");
  dict.putString(std::move(name), "RollName");
  dict.putInt(1, "PhotoCount");
  return Roll(dict);
}

}  // namespace fotello::test
