// The library's "received_sha1s.dat": one record appended per photo retrieved from a peer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "loomkit/shared/Error.h"

namespace fotello {

// Domain of the received set's own failures (code -1).
inline constexpr std::string_view kReceivedDatFileErrorDomain = "ReceivedDatFileErrorDomain";

// Used by one thread at a time. Both programs append to the file, one at a time under an
// exclusive flock on it; each append is one 32-byte write at its end, and readers, which take no
// lock, ignore a partial last record.
class ReceivedDatFile {
 public:
  explicit ReceivedDatFile(std::string_view iPhotoLibraryPath);

  // Appends one record (the file is created when missing, mode 0644; its directory must exist).
  // A partial last record, left by an append cut short, is dropped first (WARN), so the new one
  // starts on a record boundary. A failed write leaves the whole records the file had and fails
  // with "write: %s"; the open fails with the system's text, a FIFO or anything else that is not
  // a regular file as FileSystem::checkRegularFile, the lock and size query with "flock(%s): %s",
  // "fstat(%s): %s", "ftruncate(%s): %s" (UnixErrorDomain). A digest that is not 40 hexadecimal
  // characters fails with "sha1 must be 20 bytes" and writes nothing.
  [[nodiscard]] bool appendSHA1(std::string_view sha1, loomkit::Error* error = nullptr) const;
  // Every digest of the file (duplicates once); an empty set for a missing file; nothing on a
  // read failure.
  std::optional<std::unordered_set<std::string>> allSHA1s(loomkit::Error* error = nullptr) const;

  const std::string& datFilePath() const { return datFilePath_; }
  // "<ReceivedDatFile: path=%s>".
  std::string description() const;

 private:
  std::string datFilePath_;
};

}  // namespace fotello
