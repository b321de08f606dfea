/*
 * Works from a decoder whose header has been read. It computes the bytes of libjpeg's whole-image
 * coefficient buffers and checks them, along with the frame's pixel count, against the limits.
 * refusal sets the memory manager's cap before either check, so the cap applies even to images
 * that pass.
 */
#include "tools/photolib/JpegDecodeBudget.h"

#include "loomkit/shared/Format.h"

namespace fotello {

namespace {

// The smallest multiple of step that is not below value: roundUp(10, 2) = 10 and roundUp(11, 2) =
// 12.
uint64_t roundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

}  // namespace

uint64_t JpegDecodeBudget::wholeImageBytes(const jpeg_decompress_struct& decoder) {
  // Only progressive or buffered-image decoding keeps coefficient buffers for the whole image.
  if (!decoder.progressive_mode && !decoder.buffered_image) return 0;
  // As libjpeg sizes them: per component, its blocks rounded up to whole sampling units.
  uint64_t bytes = 0;
  for (int i = 0; i < decoder.num_components; ++i) {
    const jpeg_component_info& c = decoder.comp_info[i];
    bytes += roundUp(c.width_in_blocks, static_cast<uint64_t>(c.h_samp_factor)) *
             roundUp(c.height_in_blocks, static_cast<uint64_t>(c.v_samp_factor)) * sizeof(JBLOCK);
  }
  return bytes;
}

std::optional<std::string> JpegDecodeBudget::refusal(jpeg_decompress_struct& decoder) {
  decoder.mem->max_memory_to_use = static_cast<long>(kMaxMemory + kWorkingMemory);
  // Both sides are widened to 64 bits before multiplying, so a frame of 65500 x 65500 does not
  // overflow.
  const uint64_t pixels = uint64_t{decoder.image_width} * decoder.image_height;
  if (pixels > kMaxPixels) {
    return loomkit::strprintf("%u x %u pixels is above the limit of %llu megapixels", decoder.image_width,
                              decoder.image_height, static_cast<unsigned long long>(kMaxPixels / 1'000'000));
  }
  const uint64_t bytes = wholeImageBytes(decoder);
  if (bytes > kMaxMemory) {
    // MiB are rounded up, so a need of one byte over 1 MiB is reported as 2 MiB.
    return loomkit::strprintf("decoding it takes %llu MiB, above the limit of %llu MiB",
                              static_cast<unsigned long long>((bytes + (1 << 20) - 1) >> 20),
                              static_cast<unsigned long long>(kMaxMemory >> 20));
  }
  return std::nullopt;
}

}  // namespace fotello
