// File-system helpers shared by every part that writes files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "loomkit/io/Bytes.h"
#include "loomkit/io/OutputStream.h"
#include "loomkit/shared/Error.h"

namespace loomkit {

// Domain of the file-system helpers' own failures.
inline constexpr std::string_view kFileErrorDomain = "FileErrorDomain";

// Stateless; safe from any thread.
class FileSystem {
 public:
  // Makes sure the directory that would hold path exists, creating missing directories.
  // Fails with "FileErrorDomain" -1 "parent path %s exists and is not a directory".
  [[nodiscard]] static bool ensureParentPathExistsForPath(const std::string& path, Error* error = nullptr);

  // Sets an existing file's access and modification times to now (whole seconds), or creates it
  // empty. Failures: "utimes(%s): %s", or the system text, in "UnixErrorDomain".
  [[nodiscard]] static bool touchFileAtPath(const std::string& path, Error* error = nullptr);

  // Replaces path with the given bytes so that readers see either the old file or the whole new
  // one, also after a crash: a unique temporary file beside it (mode 0600, which the target
  // keeps), flushed to the disk, then rename. Failures: "mkstemp(%s): %s", "write: %s",
  // "fsync(%s): %s", "rename(%s, %s): %s" (UnixErrorDomain).
  [[nodiscard]] static bool writeFileAtomically(const std::string& path, const void* bytes, size_t length,
                                                Error* error = nullptr);

  // The replacement both atomic writers share: fill writes the new contents into the temporary
  // file's stream (created with mode, which the umask does not narrow); on success the file is
  // flushed to the disk (fsync), closed and renamed over path, and *bytesWritten (when given)
  // receives its length. On failure the temporary file is removed, the old one stays as it was,
  // and "error transferring bytes to %s" is logged. Failures: "mkstemp(%s): %s",
  // "fchmod(%s): %s", fill's error, "fsync(%s): %s", "close(%s): %s", "rename(%s, %s): %s"
  // (UnixErrorDomain).
  using Filler = std::function<bool(OutputStream& out, Error* error)>;
  static bool replaceFileAtomically(const std::string& path, const Filler& fill, uint64_t* bytesWritten,
                                    Error* error = nullptr, uint32_t mode = 0600);

  // Whether a whole-file read follows a symbolic link in the last component of the path.
  enum class FinalLink { kRefuse, kFollow };
  // The whole contents of the regular file at path, at most maxLength bytes. The file is opened
  // without blocking, so a FIFO or a device never holds the caller up, and by default without
  // following a final symbolic link (ELOOP). Nothing for a missing file (ENOENT), anything but a
  // regular file (checkRegularFile's errors), a longer file, also one that grew past maxLength
  // while it was read ("%s is longer than %zu bytes", EFBIG), or a failed read ("open(%s): %s",
  // "read(%s): %s"), all in UnixErrorDomain.
  static std::optional<std::string> readRegularFile(const std::string& path, size_t maxLength,
                                                    Error* error = nullptr, FinalLink finalLink = FinalLink::kRefuse);
  // The same as bytes.
  [[nodiscard]] static std::optional<Bytes> readRegularFileBytes(const std::string& path, size_t maxLength,
                                                                 Error* error = nullptr,
                                                                 FinalLink finalLink = FinalLink::kRefuse);

  // The path without its last component ("" for a bare name, "/" for "/x").
  static std::string parentPath(const std::string& path);
  // The path's last component, trailing slashes left out ("" for "/" and "").
  static std::string lastPathComponent(std::string_view path);
  static bool exists(const std::string& path);  // follows links
  // Whether path (links followed) is a regular file this process may execute.
  static bool isExecutableFile(const std::string& path);
  // The absolute path with every symbolic link, "." and ".." resolved (realpath); nothing when
  // path names no file.
  static std::optional<std::string> realPath(const std::string& path);
  // For readers that open a file of the library or the data directory with O_NONBLOCK, so that a
  // FIFO or a device put there answers the open at once instead of holding the thread: true when
  // the open descriptor fd (of path) is a regular file, which it then switches back to blocking
  // reads. Otherwise fails with "UnixErrorDomain" EISDIR (a directory) or EINVAL (a FIFO, device or
  // socket) "%s is not a regular file" (path) and leaves fd open for the caller to close.
  [[nodiscard]] static bool checkRegularFile(int fd, const std::string& path, Error* error = nullptr);
  static bool isDirectory(const std::string& path);
};

}  // namespace loomkit
