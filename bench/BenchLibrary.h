// What the desktop benchmarks share: a large library's photo records made in memory, and the
// process's memory figures.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "catalog/Photo.h"
#include "loomkit/io/BufferedInputStream.h"
#include "loomkit/io/Bytes.h"
#include "loomkit/io/DataInputStream.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/shared/Format.h"

namespace fotello::bench {

// A distinct digest text per photo number.
inline std::string sha1Text(uint64_t i) {
  return loomkit::strprintf("%040llx", static_cast<unsigned long long>(i * 2654435761ull + 1));
}

// One photo record of a library: a distinct digest, a file in a dated folder, a caption, a date
// taken a minute after the one before.
inline Photo libraryPhoto(uint64_t i) {
  using loomkit::IntegerIO;
  using loomkit::StringIO;
  using ULL = unsigned long long;
  const std::string key = std::to_string(i + 1);
  const std::string sha1 = sha1Text(i);
  loomkit::Bytes b;
  StringIO::write(std::string_view(sha1), b);
  StringIO::write(std::nullopt, b);
  StringIO::write(std::string_view(key), b);
  StringIO::write(std::string_view(loomkit::strprintf("/home/ann/Pictures/Library/Originals/%llu/%02llu/IMG_%05llu.JPG",
                                                      ULL(2000 + i / 20000), ULL(i / 1000 % 12 + 1), ULL(i % 100000))),
                  b);
  StringIO::write(std::nullopt, b);
  StringIO::write(std::string_view(loomkit::strprintf("/home/ann/Pictures/Library/Thumbnails/%s.jpg", key.c_str())), b);
  StringIO::write(std::string_view("1.333333"), b);
  StringIO::write(std::string_view(loomkit::strprintf("Photo number %llu", static_cast<ULL>(i))), b);
  StringIO::write(std::string_view("JPEG"), b);
  IntegerIO::writeUInt64(3000000 + i, b);
  IntegerIO::writeInt64(1234567890 + static_cast<int64_t>(i), b);
  IntegerIO::writeInt64(0, b);
  for (int k = 0; k < 3; ++k) IntegerIO::writeUInt64(0, b);
  StringIO::write(std::string_view(loomkit::strprintf("%f", 300000000.0 + static_cast<double>(i) * 60)), b);
  IntegerIO::writeUInt64(i / 500, b);
  loomkit::BufferedInputStream in(std::make_unique<loomkit::DataInputStream>(std::move(b)));
  return *Photo::initFromStream(in);
}

inline double peakRSSMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline double currentRSSMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

}  // namespace fotello::bench
