// Files shaped like camera JPEGs for the benchmarks that hash or catalog photos: markers, a few KB
// of metadata and tables, then entropy-like data of the seed's own up to the end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fotello::bench {

inline void append16(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

inline void appendSegment(std::vector<uint8_t>& out, unsigned marker, size_t contentLength, uint8_t fill) {
  append16(out, marker);
  append16(out, static_cast<unsigned>(contentLength + 2));
  out.insert(out.end(), contentLength, fill);
}

// A few KB of metadata and tables, then a start of scan and entropy-like data up to the end marker.
inline std::vector<uint8_t> jpegShapedFile(size_t size, uint64_t seed) {
  std::vector<uint8_t> out;
  append16(out, 0xFFD8);
  appendSegment(out, 0xFFE0, 14, 0x4A);
  appendSegment(out, 0xFFE1, 4000, static_cast<uint8_t>(seed));
  appendSegment(out, 0xFFDB, 130, 0x10);
  appendSegment(out, 0xFFC0, 15, 0x08);
  appendSegment(out, 0xFFC4, 416, 0x20);
  appendSegment(out, 0xFFDA, 10, 0x01);
  size_t header = out.size();
  out.resize(size > header + 2 ? size - 2 : header);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = header; i + 8 <= out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&out[i], &x, 8);
  }
  append16(out, 0xFFD9);
  return out;
}

}  // namespace fotello::bench
