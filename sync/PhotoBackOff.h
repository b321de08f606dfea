// The photos of peers that could not be brought in, each waiting out a back-off of its own before
// it is tried again, so that one photo that never arrives does not hold up the ones after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "loomkit/shared/Error.h"

namespace fotello {

// Used by one thread at a time (the agent's pull thread); not locked. The table lives in a text
// file, one line per photo: "DIGEST FAILURES NOT_BEFORE" (the photo's original digest, the failures
// in a row, the UNIX time before which it is not tried again). The file is replaced whole at every
// change, so the back-offs survive a restart of the agent. It is read as untrusted: lines that are
// not of that shape are left out, and so is everything past kMaxEntries.
class PhotoBackOff {
 public:
  // The wait after the first failure; each further failure in a row doubles it, up to kMaxDelay.
  static constexpr int64_t kFirstDelaySeconds = 60;
  static constexpr int64_t kMaxDelaySeconds = 24 * 60 * 60;
  // Entries whose wait ended this long ago are forgotten: the peer no longer offers the photo.
  static constexpr int64_t kForgetAfterSeconds = 30 * 24 * 60 * 60;
  static constexpr size_t kMaxEntries = 100000;

  // "photo_backoff.txt" in the data directory of the library at iPhotoLibraryPath.
  static std::string pathForIPhotoLibraryPath(std::string_view iPhotoLibraryPath);

  // The table of the file at path; empty until load().
  explicit PhotoBackOff(std::string path);

  // Reads the file; a missing file is an empty table. On failure the table is empty.
  bool load(std::time_t now, loomkit::Error* error = nullptr);

  // The time before which the photo is not tried again; nothing when it may be tried at now.
  std::optional<std::time_t> waitingUntil(std::string_view sha1, std::time_t now) const;
  // Counts one more failure of the photo and saves the table; returns the failures in a row, 1
  // for the first of a streak. A digest that is not a digest text is not recorded (returns 0).
  uint32_t recordFailure(std::string_view sha1, std::time_t now);
  // The photo arrived: its entry goes, and the table is saved when it had one.
  void recordSuccess(std::string_view sha1);

  const std::string& path() const { return path_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t failures = 0;
    std::time_t notBefore = 0;
  };
  // Writes the table; a failure is logged, the table in memory stays.
  void save() const;

  const std::string path_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace fotello
