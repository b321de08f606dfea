// The streamed load of a peer's catalog: "/albumdata" arrives gzip-compressed and is inflated as
// it is decoded, within AlbumData::peerLoadLimits(). The first byte chooses how the rest reaches
// the loader: compressed here, so that the decoder meets the bytes as they are, or taken as the
// compressed body itself, so that damaged and concatenated gzip is met too. A catalog loaded from
// the stream must be the one newFromData makes of the same inflated bytes. scripts/test --fuzz
// runs this target with -rss_limit_mb=512 (fuzz/AlbumDataStreamFuzzer.rss_limit_mb): the peer
// limits keep any load below that.
#include <cstdint>
#include <memory>
#include <span>

#include "catalog/AlbumData.h"
#include "fuzz/FuzzSupport.h"
#include "loomkit/io/DataInputStream.h"
#include "loomkit/io/Gzip.h"
#include "loomkit/io/GzipInputStream.h"
#include "loomkit/shared/Log.h"

using fotello::AlbumData;
using fotello::fuzz::check;
using fotello::fuzz::serialised;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  loomkit::Log::setLevel(loomkit::Log::kNone);
  const bool asBody = data[0] & 1;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  std::optional<loomkit::Bytes> body =
      asBody ? loomkit::Bytes(rest.begin(), rest.end()) : loomkit::Gzip::gzipDeflate(rest);
  check(body.has_value());

  loomkit::GzipInputStream inflating(std::make_unique<loomkit::DataInputStream>(std::move(*body)));
  loomkit::Error error;
  std::unique_ptr<AlbumData> streamed = AlbumData::newFromStream(inflating, AlbumData::peerLoadLimits(), &error);
  check(streamed || !error.domain().empty());
  if (streamed) check(streamed->photoCount() <= AlbumData::kMaxPeerPhotos);
  if (asBody) {
    // A body that streams to a catalog inflates, as a whole, to the same catalog.
    if (!streamed) return 0;
    std::optional<loomkit::Bytes> inflated = loomkit::Gzip::gzipInflate(rest);
    if (!inflated) return 0;  // more members than the whole-buffer inflation reads
    std::unique_ptr<AlbumData> whole =
        AlbumData::newFromData(std::make_shared<const loomkit::Bytes>(std::move(*inflated)));
    if (whole) check(serialised(*whole) == serialised(*streamed));
    return 0;
  }
  // The same bytes, whole: the same catalog, or the same failure unless a limit refused them.
  std::unique_ptr<AlbumData> whole =
      AlbumData::newFromData(std::make_shared<const loomkit::Bytes>(rest.begin(), rest.end()));
  if (!streamed && error.is(fotello::kAlbumDataErrorDomain, AlbumData::kTooLargeCode)) return 0;
  check(!streamed == !whole);
  if (streamed) {
    check(serialised(*streamed) == serialised(*whole));
    check(streamed->sha1() == whole->sha1());
  }
  return 0;
}
