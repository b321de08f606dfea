/*
 * Checks that TIFFIconDecoder turns TIFF bytes into top-row-first RGBA images. Truncated,
 * oversized, out-of-range or foreign input must give an error carrying a specific code in the TIFF
 * icon domain. Fixtures come from the agent's own icon, from libtiff-written RGB images of a
 * chosen size, and from in-place edits of tags in the first directory. The helpers return empty
 * bytes when they cannot build a fixture. Standard error is captured across the hostile cases to
 * show that decoding prints nothing.
 */
#include "loomkit/shared/TIFFIconDecoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "loomkit/shared/ComputerImage.h"
#include "tests/support/TestSupport.h"

using loomkit::Bytes;
using loomkit::TIFFIconDecoder;

namespace {

Bytes agentIcon() {
  auto bytes = loomkit::ComputerImage::tiffRepresentation();
  // Gives empty bytes when the icon has no TIFF form; the tests assert non-empty before use.
  return bytes ? *bytes : Bytes();
}

// An opaque RGB TIFF of the given size written by libtiff, every pixel (x, y, 7).
Bytes tiffOfSize(uint32_t width, uint32_t height) {
  fotello::test::TempDir dir;
  const std::string path = dir.file("image.tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  // Empty bytes mean libtiff could not create the file.
  if (!tiff) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // With 16 rows per strip, a 256-row image is written as 16 strips.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  Bytes row(width * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Red is x and green is y, cut to 8 bits. Pixel (200, 100) of a 256-wide image therefore
      // reads back as {200, 100, 7, 255}, with alpha full because the image has no alpha channel.
      row[x * 3] = static_cast<uint8_t>(x), row[x * 3 + 1] = static_cast<uint8_t>(y), row[x * 3 + 2] = 7;
    }
    TIFFWriteScanline(tiff, row.data(), y, 0);
  }
  TIFFClose(tiff);
  return loomkit::bytesOf(fotello::test::readFile(path));
}

// Sets the value of a SHORT or LONG tag in the first directory of a little-endian classic TIFF.
Bytes withTag(Bytes bytes, uint16_t tag, uint32_t value) {
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  // Only little-endian ('I') files are edited; anything else gives empty bytes.
  if (bytes.size() < 8 || bytes[0] != 'I') return {};
  // Header bytes 4 to 7 hold the first directory's offset. The directory starts with a 2-byte
  // entry count, followed by 12-byte entries whose tag is at 0, type at 2 and value at 8.
  const size_t ifd = u32(4);
  for (size_t i = 0, count = u16(ifd); i < count; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != tag) continue;
    const bool isShort = u16(entry + 2) == TIFF_SHORT;
    // The value is written low byte first: 2 bytes for a SHORT, else 4. A SHORT keeps only the low
    // 16 bits, so 0xffffffff becomes 65535.
    for (size_t b = 0; b < (isShort ? 2u : 4u); ++b) bytes[entry + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
    return bytes;
  }
  // Empty when the tag is not in the first directory.
  return {};
}

Bytes prefix(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + std::min(length, bytes.size())); }

Bytes paddedTo(Bytes bytes, size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

// The pixel at (x, y) as {R, G, B, A}.
std::array<uint8_t, 4> pixel(const TIFFIconDecoder::Image& image, uint32_t x, uint32_t y) {
  // Each row is width pixels of 4 bytes, computed in size_t: (200, 100) in a 256-wide image starts
  // at (100 * 256 + 200) * 4 = 103200.
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(TIFFIconDecoderTest, TheAgentsIconDecodesTopRowFirst) {
  const Bytes icon = agentIcon();
  ASSERT_FALSE(icon.empty());
  loomkit::Error error;
  auto image = TIFFIconDecoder::decode(icon, &error);
  ASSERT_TRUE(image) << error.text();
  EXPECT_EQ(image->width, 16u);
  EXPECT_EQ(image->height, 16u);
  ASSERT_EQ(image->rgba.size(), 16u * 16u * 4u);
  // The glint is in the top-left corner of the screen, the foot at the bottom, the corners clear.
  EXPECT_EQ(pixel(*image, 3, 3), (std::array<uint8_t, 4>{235, 245, 255, 255}));
  EXPECT_EQ(pixel(*image, 2, 14), (std::array<uint8_t, 4>{142, 142, 147, 255}));
  EXPECT_EQ(pixel(*image, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  // Bytes after the image up to the input limit do not matter.
  auto padded = TIFFIconDecoder::decode(paddedTo(icon, TIFFIconDecoder::kMaxInputBytes), &error);
  ASSERT_TRUE(padded) << error.text();
  EXPECT_EQ(padded->rgba, image->rgba);
}

TEST(TIFFIconDecoderTest, TheLargestIconDecodes) {
  loomkit::Error error;
  auto image = TIFFIconDecoder::decode(tiffOfSize(256, 256), &error);
  ASSERT_TRUE(image) << error.text();
  EXPECT_EQ(image->width, 256u);
  EXPECT_EQ(image->height, 256u);
  EXPECT_EQ(pixel(*image, 200, 100), (std::array<uint8_t, 4>{200, 100, 7, 255}));
}

TEST(TIFFIconDecoderTest, HostileInputIsAnErrorAndPrintsNothing) {
  const Bytes icon = agentIcon();
  ASSERT_FALSE(icon.empty());
  const Bytes garbage = [] {
    Bytes bytes(4096);
    uint32_t state = 12345;
    // A fixed-seed linear congruential step makes the garbage identical on every run; each byte is
    // the state's top 8 bits.
    for (auto& b : bytes) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 24);
    return bytes;
  }();
  const struct {
    const char* what;
    Bytes bytes;
    int64_t code;
  } cases[] = {
      {"empty", {}, TIFFIconDecoder::kUndecodableCode},
      {"the header alone", prefix(icon, 8), TIFFIconDecoder::kUndecodableCode},
      {"cut in the pixels", prefix(icon, icon.size() / 2), TIFFIconDecoder::kUndecodableCode},
      {"one byte over the limit", paddedTo(icon, TIFFIconDecoder::kMaxInputBytes + 1), TIFFIconDecoder::kTooLargeCode},
      {"257 x 1", tiffOfSize(257, 1), TIFFIconDecoder::kBadDimensionsCode},
      {"1 x 257", tiffOfSize(1, 257), TIFFIconDecoder::kBadDimensionsCode},
      // libtiff refuses a directory without pixels (no strips) before the size is looked at.
      {"0 x 0", withTag(withTag(icon, TIFFTAG_IMAGEWIDTH, 0), TIFFTAG_IMAGELENGTH, 0), TIFFIconDecoder::kUndecodableCode},
      {"4 billion wide", withTag(icon, TIFFTAG_IMAGEWIDTH, 0xffffffff), TIFFIconDecoder::kBadDimensionsCode},
      {"256 x 256 announced, 16 x 16 present",
       withTag(withTag(icon, TIFFTAG_IMAGEWIDTH, 256), TIFFTAG_IMAGELENGTH, 256), TIFFIconDecoder::kUndecodableCode},
      {"a strip beyond the end", withTag(icon, TIFFTAG_STRIPOFFSETS, 0x7fffffff), TIFFIconDecoder::kUndecodableCode},
      {"a directory beyond the end", [&] { Bytes b = icon; b[4] = b[5] = b[6] = 0xff; return b; }(),
       TIFFIconDecoder::kUndecodableCode},
      {"random bytes", garbage, TIFFIconDecoder::kUndecodableCode},
      {"random bytes after a TIFF header", [&] { Bytes b = garbage; std::memcpy(b.data(), "II*\0\x08\0\0\0", 8); return b; }(),
       TIFFIconDecoder::kUndecodableCode},
      {"text", loomkit::bytesOf("<html>not an icon</html>"), TIFFIconDecoder::kUndecodableCode},
  };
  // libtiff's own handlers would print to standard error.
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    // Fixture helpers return empty bytes when they fail, and empty input is itself undecodable. A
    // case expecting another code with no bytes is therefore stopped here rather than reported as
    // a wrong code.
    ASSERT_TRUE(c.code == TIFFIconDecoder::kUndecodableCode || !c.bytes.empty()) << c.what << ": no fixture";
    loomkit::Error error;
    auto image = TIFFIconDecoder::decode(c.bytes, &error);
    EXPECT_FALSE(image) << c.what;
    EXPECT_TRUE(error.is(loomkit::kTIFFIconErrorDomain, c.code)) << c.what << ": " << error.text();
  }
  // Nothing may reach standard error in any case.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
