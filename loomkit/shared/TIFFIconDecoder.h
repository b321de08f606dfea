// Decodes a computer's icon, TIFF bytes from a peer or a saved peer record, into RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "loomkit/io/Bytes.h"
#include "loomkit/shared/Error.h"

namespace loomkit {

inline constexpr const char* kTIFFIconErrorDomain = "TIFFIconErrorDomain";

// Stateless; safe from any thread. The bytes are untrusted: libtiff reads them from memory with
// its allocations bounded, and its messages (which libtiff sends to process-wide handlers, set
// here once to TRACE lines) become the returned error instead of reaching standard error.
class TIFFIconDecoder {
 public:
  static constexpr size_t kMaxInputBytes = 1024 * 1024;
  static constexpr uint32_t kMaxSide = 256;

  static constexpr int64_t kTooLargeCode = -1;     // the input is over kMaxInputBytes
  static constexpr int64_t kBadDimensionsCode = -2;  // no pixels, or a side over kMaxSide
  static constexpr int64_t kUndecodableCode = -3;  // libtiff refused the bytes

  // The first image of the TIFF: rows top first, 4 bytes per pixel in the order R, G, B, A, with
  // the colours multiplied by alpha (premultiplied), as libtiff's RGBA reading gives them.
  struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes rgba;
  };

  // Failures, all in kTIFFIconErrorDomain: kTooLargeCode "TIFF data of %zu bytes is over %zu
  // bytes"; kBadDimensionsCode "TIFF image of %u x %u pixels is empty or over 256 x 256";
  // kUndecodableCode "cannot decode TIFF: %s" with libtiff's first message (control characters
  // escaped).
  [[nodiscard]] static std::optional<Image> decode(const uint8_t* bytes, size_t length, Error* error = nullptr);
  [[nodiscard]] static std::optional<Image> decode(const Bytes& bytes, Error* error = nullptr) {
    return decode(bytes.data(), bytes.size(), error);
  }

  // Sends libtiff's process-wide error and warning messages to TRACE lines instead of standard
  // error. Done once per process, by the first call of decode or of this; every user of libtiff in
  // the process calls it before its first TIFF operation.
  static void quietLibraryMessages();
};

}  // namespace loomkit
