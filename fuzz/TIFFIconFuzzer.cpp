// Decodes arbitrary bytes as a peer's computer icon, the way "/iconimage" bodies and saved peer
// icons are read. The input is copied into a buffer of exactly its size, so any read past the end
// trips the address sanitizer. A decoded image must have the size it claims, within the bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "loomkit/shared/TIFFIconDecoder.h"

using loomkit::TIFFIconDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto exact = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(exact.get(), data, size);
  loomkit::Error error;
  auto image = TIFFIconDecoder::decode(exact.get(), size, &error);
  if (!image) {
    if (error.domain() != loomkit::kTIFFIconErrorDomain || error.code() > TIFFIconDecoder::kTooLargeCode ||
        error.code() < TIFFIconDecoder::kUndecodableCode) {
      std::abort();
    }
    return 0;
  }
  if (image->width == 0 || image->height == 0 || image->width > TIFFIconDecoder::kMaxSide ||
      image->height > TIFFIconDecoder::kMaxSide ||
      image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4) {
    std::abort();
  }
  return 0;
}
