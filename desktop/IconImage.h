// A peer's computer icon as the desktop application shows it: TIFF bytes (from the peer's
// "/iconimage" or its saved record) made into a 16 x 16 image.
#pragma once

#include <QImage>

#include <optional>

#include "loomkit/io/Bytes.h"
#include "loomkit/shared/Error.h"

namespace fotello {

// Stateless; safe from any thread (QImage is not tied to the GUI thread).
class IconImage {
 public:
  static constexpr int kSide = 16;

  // The first image of the TIFF bytes, which come from the network, decoded within
  // loomkit::TIFFIconDecoder's bounds (1 MiB, 256 x 256 pixels) and scaled to kSide x kSide.
  // Fails with the decoder's error.
  [[nodiscard]] static std::optional<QImage> imageWithTIFFData(const loomkit::Bytes& data,
                                                               loomkit::Error* error = nullptr);
};

}  // namespace fotello
