// What decoding one JPEG may cost: how many pixels its frame may claim and how much memory libjpeg
// may take for it.
#pragma once

#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <optional>
#include <string>

#include <jpeglib.h>

namespace fotello {

// A JPEG's header tells what decoding it will cost before anything is decoded, and a photo comes
// from anyone: a peer's photo has a genuine digest whatever its header claims. Scaled decoding
// keeps a thumbnail's rows small, but a progressive JPEG is decoded into coefficient buffers of the
// whole image at full size (2 bytes per coefficient, 64 per 8 x 8 block of each component) before
// the first row comes out, whatever the scale: a file of a few hundred bytes whose frame says
// 20000 x 20000 makes libjpeg take 1.2 GB, one that says 65500 x 65500 12 GB. So each decoder is
// checked against both limits after its header is read and before it starts, and libjpeg's own
// memory manager is capped as well, so that an allocation this check does not foresee fails in
// libjpeg ("Backing store not supported") instead of being made.
//
// Stateless; safe from any thread. It depends on libjpeg alone, so that any other program that
// decodes photos (the desktop application's thumbnails) can take it as it is.
class JpegDecodeBudget {
 public:
  // Above every camera's sensor (the largest make about 150 megapixels); only huge panoramas are
  // refused.
  static constexpr uint64_t kMaxPixels = 250'000'000;
  // What libjpeg may allocate for one decoder: the whole-image buffers of a progressive photo of
  // about 89 megapixels (4:2:0 colour, the usual) or 44 megapixels (4:4:4).
  static constexpr uint64_t kMaxMemory = uint64_t{256} << 20;
  // What libjpeg may allocate beside those buffers (rows, tables) before its memory manager fails.
  static constexpr uint64_t kWorkingMemory = uint64_t{32} << 20;

  // Bytes of the coefficient buffers libjpeg keeps for the whole image when decoder (after
  // jpeg_read_header) is progressive or set to buffered-image mode; 0 otherwise.
  static uint64_t wholeImageBytes(const jpeg_decompress_struct& decoder);

  // After jpeg_read_header and the caller's choice of scale and colour space, before
  // jpeg_start_decompress: caps decoder's memory manager at kMaxMemory + kWorkingMemory
  // (max_memory_to_use) and returns why the image is refused ("20000 x 20000 pixels is above the
  // limit of 250 megapixels", "decoding it takes 1145 MiB, above the limit of 256 MiB"), or nothing
  // when it is within both limits.
  static std::optional<std::string> refusal(jpeg_decompress_struct& decoder);
};

}  // namespace fotello
