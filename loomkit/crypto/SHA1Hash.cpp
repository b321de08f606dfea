/*
 * Computes SHA-1 digest texts of memory, files, descriptors and streams, all read through a
 * BlockReader whose limit caps how many bytes are taken. Plain digests feed everything the reader
 * yields. Photo digests first check for the JPEG start marker and then walk the segments to feed
 * only the scan data; a path or descriptor falls back to a plain digest when that walk fails.
 * Files are sized with lstat before reading, and that size becomes the reader's limit.
 */
#include "loomkit/crypto/SHA1Hash.h"

#include <sys/stat.h>

#include <cerrno>

#include "loomkit/crypto/BlockReader.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

constexpr uint16_t kStartOfImage = 0xFFD8;
constexpr uint16_t kStartOfScan = 0xFFDA;
constexpr uint16_t kEndOfImage = 0xFFD9;

// lstat, like the reader's own open, does not follow a final symbolic link.
std::optional<uint64_t> sizeOfFile(const std::string& path, Error* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    int e = errno;
    setUnixError(error, e, strprintf("lstat(%s): %s", path.c_str(), systemErrorText(e).c_str()));
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

// Big-endian: the bytes FF D8 give 0xFFD8.
bool readBigEndian16(BlockReader& reader, uint16_t* value, Error* error) {
  uint8_t bytes[2];
  if (!reader.readExactly(bytes, 2, error)) return false;
  *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return true;
}

// Feeds exactly count bytes; count 0 fails without an error.
bool feedExactly(BlockReader& reader, Digest& digest, uint64_t count, Error* error) {
  if (count == 0) return false;
  int64_t fed = reader.feed(digest, count, error);
  if (fed < 0) return false;
  // A short count means the source ended first; feed itself reports only read failures, so the EOF
  // error is made here.
  if (static_cast<uint64_t>(fed) < count) {
    return setError(error, kSHA1HashErrorDomain, -1,
                    strprintf("unexpected EOF reading image data from %s", reader.description().c_str()));
  }
  return true;
}

// A non-negative count, even one below the limit, still finishes the digest, so a file that shrank
// is digested as read.
std::optional<std::string> finishUnlessFailed(Digest& digest, int64_t fed) {
  if (fed < 0) return std::nullopt;
  return digest.finishText();
}

std::optional<std::string> plainDigest(BlockReader& reader, Error* error) {
  Digest digest(Digest::sha1());
  // UINT64_MAX lets the reader's own limit decide where feeding stops.
  return finishUnlessFailed(digest, reader.feed(digest, UINT64_MAX, error));
}

// Walks the segments of a JPEG of n bytes whose start marker has been read, and feeds its image
// data; the marker found in place of the end marker, when it is another one, goes to endMarker.
// Each segment moves pos forward by at least 5 and the reader stops at n, so the walk ends.
bool feedJpegImageData(BlockReader& reader, Digest& digest, uint64_t n, std::optional<uint16_t>* endMarker,
                       Error* error) {
  uint64_t pos = 2;  // where the current marker starts
  uint16_t marker;
  if (!readBigEndian16(reader, &marker, error)) return false;
  // The loop stops once the marker just read sits at n - 2, the last two bytes; a marker that
  // would run past n has already failed its read against the reader's limit.
  while (pos + 2 < n) {
    uint16_t length;
    if (!readBigEndian16(reader, &length, error)) return false;
    if (marker == kStartOfScan) {
      if (n <= pos + 6) {
        return setError(error, kSHA1HashErrorDomain, -1,
                        strprintf("%s: JPEG scan at %llu leaves no image data", reader.description().c_str(),
                                  static_cast<unsigned long long>(pos)));
      }
      // The scan's marker and length end at pos + 4, and the last two bytes are the end marker, so
      // n - pos - 6 bytes of image data remain: for n = 100 and a scan at 20, bytes 24 to 97, 74
      // in all.
      if (!feedExactly(reader, digest, n - pos - 6, error)) return false;
      // Placing pos at the last two bytes makes the next read fetch the end marker and ends the
      // loop.
      pos = n - 2;
    } else {
      if (length <= 2) {
        return setError(error, kSHA1HashErrorDomain, -1,
                        strprintf("%s: JPEG segment %04x length can't be fewer than 3 bytes long",
                                  reader.description().c_str(), marker));
      }
      if (!reader.skip(length - 2, error)) return false;
      // Two bytes of marker plus the length, which counts its own two bytes: a segment at 2 with
      // length 16 moves pos to 20.
      pos += 2 + length;
    }
    if (!readBigEndian16(reader, &marker, error)) return false;
  }
  // Only a marker other than FF D9 is handed back; otherwise endMarker is left untouched.
  if (marker != kEndOfImage) *endMarker = marker;
  return true;
}

void warnOfEndMarker(const std::optional<uint16_t>& endMarker) {
  if (endMarker) LOG_WARN("unexpected end marker in JPEG: 0x%04x", *endMarker);
}

// The photo digest; an unexpected end marker is handed back in endMarker.
std::optional<std::string> photoDigest(BlockReader& reader, uint64_t n, std::optional<uint16_t>* endMarker,
                                       Error* error) {
  Digest digest(Digest::sha1());
  // Files under 5 bytes skip the marker check and are digested whole.
  if (n >= 5) {
    uint8_t start[2];
    if (!reader.readExactly(start, 2, error)) return std::nullopt;
    if ((start[0] << 8 | start[1]) == kStartOfImage) {
      if (!feedJpegImageData(reader, digest, n, endMarker, error)) return std::nullopt;
      return digest.finishText();
    }
    // The two bytes already taken for the check are fed first, so the plain digest still covers
    // the whole file.
    digest.update(start, 2);
  }
  return finishUnlessFailed(digest, reader.feed(digest, UINT64_MAX, error));
}

}  // namespace

bool SHA1Hash::isDigestText(std::string_view text) {
  // Upper-case hexadecimal is rejected, so only the form this code writes passes.
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string SHA1Hash::hashData(const void* bytes, size_t length) {
  return Digest::textOf(Digest::sha1(), bytes, length);
}

std::optional<std::string> SHA1Hash::hashFile(const std::string& path, Error* error) {
  std::optional<uint64_t> size = sizeOfFile(path, error);
  if (!size) return std::nullopt;
  // The lstat size is the limit, so bytes appended after lstat are not digested.
  BlockReader reader(path, *size);
  return plainDigest(reader, error);
}

std::optional<std::string> SHA1Hash::hashPhoto(const std::string& path, Error* error) {
  std::optional<uint64_t> size = sizeOfFile(path, error);
  if (!size) return std::nullopt;
  {
    BlockReader reader(path, *size);
    std::optional<uint16_t> endMarker;
    // With nullptr, a failed walk reports nothing; only the fallback's outcome reaches the caller.
    if (std::optional<std::string> digest = photoDigest(reader, *size, &endMarker, nullptr)) {
      warnOfEndMarker(endMarker);
      return digest;
    }
  }
  return hashFile(path, error);
}

std::optional<std::string> SHA1Hash::hashPhotoDescriptor(int fd, uint64_t size, const std::string& path,
                                                         std::optional<uint16_t>* unexpectedEndMarker, Error* error) {
  BlockReader reader(fd, path, size);
  std::optional<uint16_t> endMarker;
  if (std::optional<std::string> digest = photoDigest(reader, size, &endMarker, nullptr)) {
    if (unexpectedEndMarker) *unexpectedEndMarker = endMarker;
    return digest;
  }
  // Rewinding instead of reopening reuses the descriptor, and bytes still in the block are not
  // read again.
  reader.rewind();
  return plainDigest(reader, error);
}

std::optional<std::string> SHA1Hash::hashStream(InputStream& stream, Error* error) {
  BlockReader reader(stream, UINT64_MAX);
  return plainDigest(reader, error);
}

std::optional<std::string> SHA1Hash::hashPhotoStream(InputStream& stream, uint64_t totalLength, Error* error) {
  BlockReader reader(stream, totalLength);
  std::optional<uint16_t> endMarker;
  // A stream cannot be rewound, so a failed walk is not retried as a plain digest and its error
  // goes to the caller.
  std::optional<std::string> digest = photoDigest(reader, totalLength, &endMarker, error);
  if (digest) warnOfEndMarker(endMarker);
  return digest;
}

bool SHA1Hash::updateSHA1(Digest& sha1, InputStream& stream, uint64_t length, Error* error) {
  BlockReader reader(stream, length);
  // The limit of length keeps the reader from taking any byte of the stream past the ones fed.
  return feedExactly(reader, sha1, length, error);
}

}  // namespace loomkit
