/*
 * Reads a source through one block buffer, up to limit_ bytes in all. The source is a file (opened
 * by path at the first read, or a descriptor given by the caller) or an input stream. The reader
 * serves exact reads, skips and digest feeds. received_ counts the bytes fetched from the source,
 * and [begin_, end_) is the part of the block not consumed yet. Each thread keeps one reusable
 * block. The first reader made on a thread leases it and releases it in its destructor; a reader
 * made while the block is leased allocates its own.
 */
#include "loomkit/crypto/BlockReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "loomkit/shared/Format.h"

namespace loomkit {

namespace {

// The calling thread's reusable block and whether a reader is using it.
struct ThreadBlock {
  std::unique_ptr<uint8_t[]> block;
  bool busy = false;
};
thread_local ThreadBlock threadBlock;

// Returns the thread's block and marks it busy. When it is already busy, a private block is
// allocated into own instead. The destructor tells the two cases apart by whether own is set.
uint8_t* leaseBlock(std::unique_ptr<uint8_t[]>& own) {
  if (threadBlock.busy) {
    own = std::make_unique_for_overwrite<uint8_t[]>(BlockReader::kBlockSize);
    return own.get();
  }
  if (!threadBlock.block) threadBlock.block = std::make_unique_for_overwrite<uint8_t[]>(BlockReader::kBlockSize);
  threadBlock.busy = true;
  return threadBlock.block.get();
}

}  // namespace

BlockReader::BlockReader(const std::string& path, uint64_t limit)
    : path_(path), limit_(limit), block_(leaseBlock(ownBlock_)) {}

BlockReader::BlockReader(int fd, const std::string& path, uint64_t limit)
    : path_(path), fd_(fd), ownsFd_(false), limit_(limit), block_(leaseBlock(ownBlock_)) {}

BlockReader::BlockReader(InputStream& stream, uint64_t limit)
    : stream_(&stream), limit_(limit), block_(leaseBlock(ownBlock_)) {}

BlockReader::~BlockReader() {
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  // Only the reader holding the lease has no ownBlock_, so only it clears busy. threadBlock is per
  // thread, so the reader must be destroyed on the thread that made it.
  if (!ownBlock_) threadBlock.busy = false;
}

std::string BlockReader::description() const {
  if (stream_) return stream_->description();
  return strprintf("<BlockReader: fd=%d path=%s>", fd_, path_.c_str());
}

int64_t BlockReader::readFile(uint8_t* into, size_t length, Error* error) {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      int e = errno;
      setUnixError(error, e, systemErrorText(e));
      return -1;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  for (;;) {
    // Reads at offset received_, so no file position needs to be kept between calls. A read
    // interrupted by a signal (EINTR) is retried.
    ssize_t n = ::pread(fd_, into, length, static_cast<off_t>(received_));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    int e = errno;
    setUnixError(error, e, strprintf("read(%s): %s", path_.c_str(), systemErrorText(e).c_str()));
    return -1;
  }
}

// When received_ == end_, the block still holds the source from its first byte, so only begin_ is
// reset. For example, after one fill of 300 bytes, received_ = 300 and end_ = 300, and the same
// bytes are read again from the block. Otherwise the reader starts over at offset 0.
void BlockReader::rewind() {
  // The block holds the bytes [received_ - end_, received_) of the file.
  if (received_ == end_) {
    begin_ = 0;
  } else {
    received_ = 0;
    begin_ = end_ = 0;
  }
}

int64_t BlockReader::fill(Error* error) {
  // The request is capped by what the limit leaves. With limit 100 and 90 bytes received, at most
  // 10 bytes are asked for. At the limit, 0 is returned, which callers treat as end of data.
  uint64_t wanted = std::min<uint64_t>(limit_ - received_, stream_ ? kStreamChunkSize : kBlockSize);
  if (wanted == 0) return 0;
  int64_t n = stream_ ? stream_->read(block_, wanted, error) : readFile(block_, wanted, error);
  // The block state changes only when bytes arrived: on end of data (0) or on an error (negative),
  // begin_, end_ and received_ are left as they were.
  if (n > 0) {
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    received_ += static_cast<uint64_t>(n);
  }
  return n;
}

bool BlockReader::take(uint8_t* out, uint64_t length, Error* error) {
  uint64_t done = 0;
  while (done < length) {
    if (begin_ == end_) {
      int64_t n = fill(error);
      if (n < 0) return false;
      // End of data before length bytes is an error, code -4, giving how many of the requested
      // bytes were received.
      if (n == 0) {
        return setError(error, "BufferedInputStreamErrorDomain", -4,
                        strprintf("EOF on %s after %llu of %llu bytes received", description().c_str(),
                                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(length)));
      }
    }
    size_t count = static_cast<size_t>(std::min<uint64_t>(end_ - begin_, length - done));
    // A null out, as skip passes, consumes the bytes without copying them.
    if (out) std::copy_n(block_ + begin_, count, out + done);
    begin_ += count;
    done += count;
  }
  return true;
}

bool BlockReader::readExactly(void* out, size_t length, Error* error) {
  return take(static_cast<uint8_t*>(out), length, error);
}

bool BlockReader::skip(uint64_t length, Error* error) { return take(nullptr, length, error); }

// Unlike take, reaching end of data stops the feed without an error. The result is the number of
// bytes hashed, which can be less than length, or -1 on a read error.
int64_t BlockReader::feed(Digest& digest, uint64_t length, Error* error) {
  uint64_t done = 0;
  while (done < length) {
    if (begin_ == end_) {
      int64_t n = fill(error);
      if (n < 0) return -1;
      if (n == 0) break;
    }
    size_t count = static_cast<size_t>(std::min<uint64_t>(end_ - begin_, length - done));
    digest.update(block_ + begin_, count);
    begin_ += count;
    done += count;
  }
  return static_cast<int64_t>(done);
}

}  // namespace loomkit
