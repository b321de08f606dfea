/*
 * Implements the buffered reader: read serves bytes from buf_[pos_, len_) and refills it with one
 * underlying read, or bypasses it for large requests when it is empty; fill repeats read until an
 * exact count has arrived and turns an early end into kEndOfStreamCode; appendExactly grows a
 * caller's buffer step by step so memory follows the bytes that actually arrived.
 * totalBytesReceived_ counts every byte handed out, on every path.
 */
#include "loomkit/io/BufferedInputStream.h"

#include <algorithm>

#include "loomkit/shared/Format.h"

namespace loomkit {

namespace {
// Destinations of exact reads grow by at most this much, or by what already arrived, per step.
constexpr uint64_t kGrowthStep = 64 * 1024;

bool failAbsurdLength(uint64_t length, Error* error) {
  return setError(error, kInputStreamErrorDomain, -1,
                  strprintf("absurd length %lu requested", static_cast<unsigned long>(length)));
}
}  // namespace

std::string_view BufferedInputStream::errorDomain() { return "BufferedInputStreamErrorDomain"; }

BufferedInputStream::BufferedInputStream(std::unique_ptr<InputStream> underlyingStream)
    : underlying_(std::move(underlyingStream)) {}

int64_t BufferedInputStream::read(void* buffer, uint64_t capacity, Error* error) {
  if (capacity == 0) return 0;
  if (pos_ == len_) {
    // Only reached with the buffer empty, so handing a large request straight to the underlying
    // stream skips a copy through buf_ and cannot reorder bytes.
    if (capacity > kBufferSize) {
      int64_t n = underlying_->read(buffer, capacity, error);
      if (n > 0) totalBytesReceived_ += static_cast<uint64_t>(n);
      return n;
    }
    // On -1 or 0, pos_ and len_ are left equal, so the buffer still reads as empty on the next
    // call.
    int64_t n = underlying_->read(buf_, kBufferSize, error);
    if (n <= 0) return n;
    pos_ = 0;
    len_ = static_cast<uint64_t>(n);
  }
  uint64_t count = std::min(capacity, len_ - pos_);
  std::memcpy(buffer, buf_ + pos_, count);
  pos_ += count;
  totalBytesReceived_ += count;
  return static_cast<int64_t>(count);
}

bool BufferedInputStream::fill(uint8_t* into, uint64_t count, uint64_t before, uint64_t wanted, Error* error) {
  uint64_t got = 0;
  // read may return fewer bytes than asked, so the loop keeps asking for the remainder until count
  // bytes are in place.
  while (got < count) {
    int64_t n = read(into + got, count - got, error);
    if (n < 0) return false;
    if (n == 0) {
      return setError(error, errorDomain(), kEndOfStreamCode,
                      strprintf("EOF on %s after %lu of %lu bytes received", description().c_str(),
                                static_cast<unsigned long>(before + got), static_cast<unsigned long>(wanted)));
    }
    got += static_cast<uint64_t>(n);
  }
  return true;
}

bool BufferedInputStream::readExactlyUnbuffered(uint64_t length, uint8_t* into, Error* error) {
  if (length > kMaxExactLength) return failAbsurdLength(length, error);
  return fill(into, length, 0, length, error);
}

template <class Buffer>
bool BufferedInputStream::appendExactly(uint64_t length, Buffer& out, Error* error) {
  if (length > kMaxExactLength) return failAbsurdLength(length, error);
  if (length > maxAppendLength_) {
    return setError(error, errorDomain(), kLengthLimitCode,
                    strprintf("length %llu exceeds the limit of %llu bytes", static_cast<unsigned long long>(length),
                              static_cast<unsigned long long>(maxAppendLength_)));
  }
  const size_t start = out.size();
  uint64_t got = 0;
  while (got < length) {
    // A step is at least 64 KiB and grows with what already arrived. For example, 200 KiB is read
    // in steps of 64 KiB (got 0), 64 KiB (got 64 KiB), then 72 KiB (got 128 KiB, capped by what
    // remains).
    uint64_t step = std::min(length - got, std::max(kGrowthStep, got));
    out.resize(start + got + step);
    // Passing got as `before` makes an end-of-stream message count the bytes of the whole request,
    // not just this step.
    if (!fill(reinterpret_cast<uint8_t*>(out.data()) + start + got, step, got, length, error)) {
      // Truncating to the starting size leaves out as it was before the call.
      out.resize(start);
      return false;
    }
    got += step;
  }
  return true;
}

bool BufferedInputStream::readExactlyAppending(uint64_t length, Bytes& out, Error* error) {
  return appendExactly(length, out, error);
}

bool BufferedInputStream::readExactlyAppending(uint64_t length, std::string& out, Error* error) {
  return appendExactly(length, out, error);
}

std::optional<Bytes> BufferedInputStream::readExactly(uint64_t length, Error* error) {
  Bytes out;
  if (!appendExactly(length, out, error)) return std::nullopt;
  return out;
}

std::string BufferedInputStream::description() const {
  return strprintf("<BufferedInputStream: underlying=%s>", underlying_->description().c_str());
}

}  // namespace loomkit
