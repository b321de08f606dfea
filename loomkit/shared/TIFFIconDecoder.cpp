/*
 * Decodes TIFF bytes held in memory by giving libtiff client I/O callbacks over a MemoryReader,
 * with per-open options that cap its largest allocation and route its errors into the reader.
 * decode checks the input size, opens the TIFF, checks its dimensions and whether libtiff's RGBA
 * reader supports it, then reads the pixels top-left first and unpacks each packed pixel into four
 * bytes. The OpenTIFF guard closes the TIFF and frees the options on every return path.
 */
#include "loomkit/shared/TIFFIconDecoder.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

// The largest single allocation libtiff may make for one icon: far above what a 256 x 256 image
// needs, far below what a forged strip size or tag count would ask for.
constexpr tmsize_t kMaxLibraryAllocation = 16 * 1024 * 1024;

// libtiff's client I/O over the caller's read-only bytes. Owned by one decode call.
struct MemoryReader {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  std::string firstError;  // libtiff's first error message for this decode
};

tsize_t readMemory(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* reader = static_cast<MemoryReader*>(handle);
  // At or past the end, or for a non-positive size, nothing is read and 0 is returned.
  if (size <= 0 || reader->pos >= reader->size) return 0;
  // Copies the smaller of what is left and what was asked: with size 100 and pos 90, a request for
  // 32 gives 10.
  uint64_t n = std::min<uint64_t>(reader->size - reader->pos, static_cast<uint64_t>(size));
  std::memcpy(buffer, reader->bytes + reader->pos, static_cast<size_t>(n));
  reader->pos += n;
  return static_cast<tsize_t>(n);
}

// The TIFF is opened read-only, so any write fails with -1.
tsize_t writeMemory(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(handle);
  // libtiff passes relative offsets as the unsigned image of a signed value.
  const int64_t delta = static_cast<int64_t>(offset);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(reader->pos);
  else if (whence == SEEK_END) base = static_cast<int64_t>(reader->size);
  else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
  if (whence == SEEK_SET) {
    // Absolute offsets above INT64_MAX are refused, so pos can later be cast to int64_t as a base
    // without overflowing.
    if (offset > static_cast<toff_t>(std::numeric_limits<int64_t>::max())) return static_cast<toff_t>(-1);
    reader->pos = offset;
    return offset;
  }
  int64_t target;
  // A sum that overflows or lands before the start fails the seek; positions past the end are
  // allowed, and reads there return nothing.
  if (__builtin_add_overflow(base, delta, &target) || target < 0) return static_cast<toff_t>(-1);
  reader->pos = static_cast<uint64_t>(target);
  return reader->pos;
}

int closeMemory(thandle_t) { return 0; }
toff_t sizeOfMemory(thandle_t handle) { return static_cast<MemoryReader*>(handle)->size; }
// Returning 0 reports that no mapping exists, leaving every read to readMemory.
int mapMemory(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapMemory(thandle_t, tdata_t, toff_t) {}

int keepFirstError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  auto* reader = static_cast<MemoryReader*>(userData);
  // Only the first message of a decode is kept. It is cut to 200 bytes and its control characters
  // are escaped before it goes into an error text.
  if (reader->firstError.empty()) {
    std::string text = vstrprintf(format, args);
    if (module && *module) text = std::string(module) + ": " + text;
    if (text.size() > 200) text.resize(200);
    reader->firstError = escapeControlCharacters(text);
  }
  return 1;  // handled: the process-wide handler is not called
}

// Warnings during a decode are dropped without being recorded.
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void traceLibraryMessage(const char* kind, const char* module, const char* format, va_list args) {
  // Formats only when tracing is enabled, so a message costs nothing otherwise.
  if (!Log::enabled(Log::kTrace)) return;
  std::string text = vstrprintf(format, args);
  LOG_TRACE("libtiff %s: %s: %s", kind, module ? module : "", escapeControlCharacters(text).c_str());
}

void traceError(const char* module, const char* format, va_list args) {
  traceLibraryMessage("error", module, format, args);
}
void traceWarning(const char* module, const char* format, va_list args) {
  traceLibraryMessage("warning", module, format, args);
}

// Closes the TIFF and frees its options at the end of a decode.
struct OpenTIFF {
  TIFFOpenOptions* options = nullptr;
  TIFF* tiff = nullptr;
  ~OpenTIFF() {
    if (tiff) TIFFClose(tiff);
    if (options) TIFFOpenOptionsFree(options);
  }
};

}  // namespace

void TIFFIconDecoder::quietLibraryMessages() {
  static std::once_flag once;
  // call_once installs the handlers a single time, even when first decodes race on several
  // threads.
  std::call_once(once, [] {
    TIFFSetErrorHandler(traceError);
    TIFFSetWarningHandler(traceWarning);
  });
}

std::optional<TIFFIconDecoder::Image> TIFFIconDecoder::decode(const uint8_t* bytes, size_t length, Error* error) {
  quietLibraryMessages();
  // Checked before any byte reaches libtiff.
  if (length > kMaxInputBytes) {
    setError(error, kTIFFIconErrorDomain, kTooLargeCode,
             strprintf("TIFF data of %zu bytes is over %zu bytes", length, kMaxInputBytes));
    return std::nullopt;
  }
  MemoryReader reader;
  reader.bytes = bytes;
  reader.size = length;
  // Prefers libtiff's first captured message over the fallback, so the error names what libtiff
  // objected to.
  auto undecodable = [&](const char* fallback) {
    setError(error, kTIFFIconErrorDomain, kUndecodableCode,
             "cannot decode TIFF: " + (reader.firstError.empty() ? std::string(fallback) : reader.firstError));
    return std::nullopt;
  };
  OpenTIFF open;
  open.options = TIFFOpenOptionsAlloc();
  if (!open.options) return undecodable("out of memory");
  // Bounds each allocation libtiff makes for this open only; the process-wide handlers and limits
  // are left unchanged.
  TIFFOpenOptionsSetMaxSingleMemAlloc(open.options, kMaxLibraryAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(open.options, keepFirstError, &reader);
  TIFFOpenOptionsSetWarningHandlerExtR(open.options, ignoreWarning, nullptr);
  // "m": no memory mapping, the reads go through readMemory.
  open.tiff = TIFFClientOpenExt("icon", "rm", &reader, readMemory, writeMemory, seekMemory, closeMemory,
                                sizeOfMemory, mapMemory, unmapMemory, open.options);
  if (!open.tiff) return undecodable("not a TIFF");

  uint32_t width = 0, height = 0;
  if (!TIFFGetField(open.tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(open.tiff, TIFFTAG_IMAGELENGTH, &height)) {
    return undecodable("no image size");
  }
  // Checked before the raster is allocated, so it holds at most 256 x 256 = 65536 uint32 values.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    setError(error, kTIFFIconErrorDomain, kBadDimensionsCode,
             strprintf("TIFF image of %u x %u pixels is empty or over %u x %u", width, height, kMaxSide, kMaxSide));
    return std::nullopt;
  }
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(open.tiff, reason)) {
    // The reason written into the buffer is used only when the error handler captured nothing
    // earlier.
    if (reader.firstError.empty()) reader.firstError = escapeControlCharacters(reason);
    return undecodable("unsupported image");
  }
  std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
  // ORIENTATION_TOPLEFT makes row 0 the top row whatever the file's orientation; the final 1 asks
  // libtiff to stop at the first error.
  if (!TIFFReadRGBAImageOriented(open.tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    return undecodable("unreadable pixels");
  }
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(raster.size() * 4);
  uint8_t* out = image.rgba.data();
  // Each raster value packs four 8-bit channels; TIFFGetR, TIFFGetG, TIFFGetB and TIFFGetA extract
  // them so the output is R, G, B, A bytes in order.
  for (uint32_t pixel : raster) {
    *out++ = static_cast<uint8_t>(TIFFGetR(pixel));
    *out++ = static_cast<uint8_t>(TIFFGetG(pixel));
    *out++ = static_cast<uint8_t>(TIFFGetB(pixel));
    *out++ = static_cast<uint8_t>(TIFFGetA(pixel));
  }
  return image;
}

}  // namespace loomkit
