// A digest set file's digests held compactly while a scan compares a whole library against them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/SHA1Records.h"
#include "loomkit/shared/Error.h"

namespace fotello {

// The digests as twenty bytes each, sorted and distinct: about a sixth of what a hash set of their
// texts costs, for the library's "library_sha1s.dat" (every digest ever cataloged) during a scan.
// The file is the same as SHA1DatFile's. A value, used by one thread at a time.
class SHA1DigestSet {
 public:
  using Digest = std::array<uint8_t, SHA1Records::kDigestSize>;

  // Adds the digests of the set file at path, by SHA1Records::readDigests's rules (no file adds
  // nothing; a partial last record is ignored; on a read failure the digests read so far stay).
  [[nodiscard]] bool load(const std::string& path, loomkit::Error* error = nullptr);
  // Whether the digest text (40 hexadecimal characters, either case) is in the set; false for any
  // other text.
  bool contains(std::string_view sha1) const;
  // Adds the digest texts; a text that is not 40 hexadecimal characters is left out with a
  // warning naming path, the file it is for.
  void add(const std::vector<std::string>& sha1s, const std::string& path);
  size_t size() const { return digests_.size(); }
  // Replaces the file at path as SHA1DatFile::save does: one record per digest, written beside it
  // and renamed over it (mode 0644); an empty set writes nothing.
  [[nodiscard]] bool save(const std::string& path, loomkit::Error* error = nullptr) const;

 private:
  std::vector<Digest> digests_;  // sorted, distinct
};

}  // namespace fotello
