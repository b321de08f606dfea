/*
 * Decodes TIFF bytes with loomkit's decoder and returns the first image as a kSide x kSide QImage,
 * scaling it only when its size differs.
 */
#include "desktop/IconImage.h"

#include "loomkit/shared/TIFFIconDecoder.h"

namespace fotello {

std::optional<QImage> IconImage::imageWithTIFFData(const loomkit::Bytes& data, loomkit::Error* error) {
  auto decoded = loomkit::TIFFIconDecoder::decode(data, error);
  if (!decoded) return std::nullopt;
  // The view borrows the decoder's buffer (width × 4 bytes per row). Both copy() and scaled()
  // return an image that owns its pixels, so nothing returned depends on that buffer.
  const QImage view(decoded->rgba.data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                    static_cast<qsizetype>(decoded->width) * 4, QImage::Format_RGBA8888_Premultiplied);
  if (view.width() == kSide && view.height() == kSide) return view.copy();
  return view.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace fotello
