// What the fuzz targets share: a checked property ends the run with a crash report, and a
// catalog's serialised bytes to compare loads with.
#pragma once

#include <cstdlib>
#include <memory>

#include "catalog/AlbumData.h"
#include "loomkit/io/BufferedOutputStream.h"
#include "loomkit/io/DataOutputStream.h"

namespace fotello::fuzz {

// A property the target states: libFuzzer reports the input that breaks it.
inline void check(bool condition) {
  if (!condition) std::abort();
}

inline loomkit::Bytes serialised(const AlbumData& catalog) {
  auto data = std::make_shared<loomkit::Bytes>();
  loomkit::BufferedOutputStream out(std::make_unique<loomkit::DataOutputStream>(data));
  check(catalog.writeToStream(out) && out.flush());
  return *data;
}

}  // namespace fotello::fuzz
