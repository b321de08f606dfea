#include "catalog/ReceivedDatFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalog/LibraryDataDirectory.h"
#include "catalog/SHA1Records.h"
#include "loomkit/io/FDOutputStream.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

ReceivedDatFile::ReceivedDatFile(std::string_view iPhotoLibraryPath)
    : datFilePath_(LibraryDataDirectory::filePath(iPhotoLibraryPath, "received_sha1s.dat")) {}

namespace {

// Closes the descriptor, and so releases its flock, on every way out.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool unixFailure(loomkit::Error* error, const char* call, const std::string& path) {
  int e = errno;
  return loomkit::setUnixError(error, e, loomkit::strprintf("%s(%s): %s", call, path.c_str(),
                                                            loomkit::systemErrorText(e).c_str()));
}

}  // namespace

bool ReceivedDatFile::appendSHA1(std::string_view sha1, loomkit::Error* error) const {
  SHA1Records::Record record;
  if (!SHA1Records::encode(sha1, record)) {
    return loomkit::setError(error, kReceivedDatFileErrorDomain, -1, "sha1 must be 20 bytes");
  }
  // Not waiting in the open: a FIFO put in the file's place fails at once (ENXIO).
  ScopedDescriptor fd(::open(datFilePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             0644));
  if (fd.get() < 0) {
    int e = errno;
    return loomkit::setUnixError(error, e, loomkit::systemErrorText(e));
  }
  if (!loomkit::FileSystem::checkRegularFile(fd.get(), datFilePath_, error)) return false;
  // The other program appends too: one appender at a time, so that the end seen here stays the end.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return unixFailure(error, "flock", datFilePath_);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return unixFailure(error, "fstat", datFilePath_);
  // A partial last record is what an append cut short (a crash, a full disk) left: the records
  // appended after it would all be misread, so it goes first.
  const off_t whole = st.st_size - st.st_size % static_cast<off_t>(SHA1Records::kRecordSize);
  if (whole != st.st_size) {
    LOG_WARN("dropping a partial record of %lld bytes at the end of %s", static_cast<long long>(st.st_size - whole),
             datFilePath_.c_str());
    if (::ftruncate(fd.get(), whole) != 0) return unixFailure(error, "ftruncate", datFilePath_);
  }
  loomkit::FDOutputStream out(fd.get());
  if (!loomkit::Streams::writeFully(out, record, sizeof record, error)) {
    // The file goes back to its whole records.
    if (::ftruncate(fd.get(), whole) != 0) {
      LOG_WARN("could not drop a partial record from %s: %s", datFilePath_.c_str(),
               loomkit::systemErrorText(errno).c_str());
    }
    return false;
  }
  return true;
}

std::optional<std::unordered_set<std::string>> ReceivedDatFile::allSHA1s(loomkit::Error* error) const {
  std::unordered_set<std::string> sha1s;
  if (!SHA1Records::readFile(datFilePath_, [&sha1s](std::string sha1) { sha1s.insert(std::move(sha1)); }, error)) {
    return std::nullopt;
  }
  return sha1s;
}

std::string ReceivedDatFile::description() const {
  return loomkit::strprintf("<ReceivedDatFile: path=%s>", datFilePath_.c_str());
}

}  // namespace fotello
