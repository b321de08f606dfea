// A peer's "/albumdata" as a hostile or broken peer could serve it: the catalog is decoded as the
// gzip body arrives and refused, with AlbumData::kTooLargeCode, beyond AlbumData::peerLoadLimits().
#include <gtest/gtest.h>

#include "catalog/AlbumData.h"
#include "loomkit/io/Gzip.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "protocol/IQVData.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestSupport.h"

using fotello::AlbumData;
using fotello::IQVData;
using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;
using loomkit::Bytes;
using loomkit::Error;
using loomkit::ServiceAddress;

namespace {

std::string gzipOf(const Bytes& bytes) { return std::string(loomkit::textOf(*loomkit::Gzip::gzipDeflate(bytes))); }

// The catalog header: version 5 and the photo count.
Bytes header(uint64_t photos) {
  Bytes b;
  loomkit::IntegerIO::writeUInt32(AlbumData::kVersion, b);
  loomkit::IntegerIO::writeUInt64(photos, b);
  return b;
}

// What follows the photos of a catalog without albums or rolls, with a scan date.
Bytes trailer() {
  Bytes b;
  loomkit::IntegerIO::writeUInt64(0, b);
  loomkit::IntegerIO::writeUInt64(0, b);
  b.push_back(0);
  loomkit::IntegerIO::writeUInt64(100, b);
  return b;
}

// The smallest record a photo with a digest has.
Bytes minimalRecord(uint64_t i) {
  using loomkit::IntegerIO;
  using loomkit::StringIO;
  Bytes b;
  char digest[41];
  std::snprintf(digest, sizeof digest, "%040llx", static_cast<unsigned long long>(i));
  StringIO::write(std::string_view(digest), b);
  for (int field = 0; field < 5; ++field) StringIO::write(std::nullopt, b);
  StringIO::write(std::string_view(""), b);  // aspect ratio
  StringIO::write(std::nullopt, b);
  StringIO::write(std::nullopt, b);
  for (int field = 0; field < 6; ++field) IntegerIO::writeUInt64(0, b);
  StringIO::write(std::string_view(""), b);  // date taken
  IntegerIO::writeUInt64(0, b);
  return b;
}

// A catalog of many photos with its records as they are served: gzip members back to back, as
// gzip(1) and the HTTP client read them, so that a test needs no gigabyte of memory to build it.
std::string manyPhotosBody(uint64_t photos) {
  constexpr uint64_t kBlock = 10000;
  Bytes block;
  for (uint64_t i = 0; i < kBlock; ++i) {
    Bytes record = minimalRecord(i);
    block.insert(block.end(), record.begin(), record.end());
  }
  std::string body = gzipOf(header(photos));
  const std::string blockMember = gzipOf(block);
  uint64_t sent = 0;
  for (; sent + kBlock <= photos; sent += kBlock) body += blockMember;
  Bytes rest;
  for (; sent < photos; ++sent) {
    Bytes record = minimalRecord(sent);
    rest.insert(rest.end(), record.begin(), record.end());
  }
  Bytes end = trailer();
  rest.insert(rest.end(), end.begin(), end.end());
  return body + gzipOf(rest);
}

// A legitimate catalog with photos (some edited, some sharing digests), albums and rolls.
std::unique_ptr<AlbumData> legitimateCatalog() {
  using fotello::test::photoWith;
  std::vector<fotello::Photo> photos;
  for (int i = 0; i < 2000; ++i) {
    char original[41], modified[41];
    std::snprintf(original, sizeof original, "%040x", i % 1990);
    std::snprintf(modified, sizeof modified, "%039x%c", i, 'f');
    const std::string key = std::to_string(i + 1);
    photos.push_back(photoWith(key, std::string_view(original),
                               i % 7 ? std::nullopt : std::optional<std::string_view>(modified),
                               "/Users/ann/Pictures/Library/Originals/2004/Roll " + std::to_string(i / 100) + "/IMG_" +
                                   key + ".JPG"));
  }
  std::vector<fotello::Album> albums(2);
  for (int a = 0; a < 2; ++a) {
    albums[a].setInteger(a + 1, "AlbumId");
    albums[a].setString("Album " + std::to_string(a + 1), "AlbumName");
    for (int i = a; i < 2000; i += 2) albums[a].addPhotoKey(std::to_string(i + 1));
  }
  std::vector<fotello::Roll> rolls;
  for (int r = 1; r <= 20; ++r) {
    Bytes record;
    loomkit::IntegerIO::writeInt32(r, record);
    loomkit::StringIO::write("Roll " + std::to_string(r), record);
    record.push_back(1);
    loomkit::IntegerIO::writeInt64(1100000000000 + r * 86400000ll, record);
    loomkit::IntegerIO::writeInt32(r * 100, record);
    loomkit::IntegerIO::writeInt32(100, record);
    rolls.push_back(*fotello::Roll::initFromStream(*fotello::test::over(record)));
  }
  return std::make_unique<AlbumData>(std::nullopt, std::move(photos), std::move(albums), std::move(rolls), 600000000.0);
}

Bytes serialised(const AlbumData& catalog) {
  return fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
}

ScriptedAnswer gzipAnswer(std::string body) {
  return ScriptedAnswer::answer(200, std::move(body),
                                {{"Content-Type", "application/octet-stream"}, {"Content-Encoding", "gzip"}});
}

ScriptedAnswer textAnswer(int code, std::string message) {
  return ScriptedAnswer::answer(code, std::move(message), {{"Content-Type", "text/plain"}});
}

// A small valid catalog followed by zeros: more inflated bytes than any real catalog has, in far
// less than the HTTP client's own inflate bound of 512 MiB.
std::string paddedBody() {
  AlbumData served(std::nullopt, {fotello::test::photoWith("1", fotello::test::digest('a'), std::nullopt)}, {}, {},
                   100.0);
  std::string body = gzipOf(serialised(served));
  const std::string zeros = gzipOf(Bytes(4 * 1000 * 1000, 0));
  for (uint64_t padded = 0; padded <= AlbumData::kMaxPeerCatalogBytes; padded += 4 * 1000 * 1000) body += zeros;
  return body;
}

// A 200 answer whose body breaks off: the framing promises more than arrives before the close.
ScriptedAnswer cutOff(const std::string& body) {
  return ScriptedAnswer::raw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 body.substr(0, body.size() / 2),
                             true);
}

// A peer whose service lists the same address twice: a final failure must not be fetched again
// from the next address, a transport failure must.
class TwiceListedPeer final : public fotello::RemoteComputer {
 public:
  explicit TwiceListedPeer(int port)
      : address_(*ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(port))) {}
  std::string uuid() const override { return "6A1C7E0D-3F4B-4C5D-9E8F-0123456789AB"; }
  std::string computerName() const override { return "Kitchen"; }
  std::shared_ptr<loomkit::NetService> netService() const override { return nullptr; }
  std::vector<ServiceAddress> addresses() const override { return {address_, address_}; }

 private:
  ServiceAddress address_;
};

TEST(PeerCatalogLimitsTest, APeersCatalogIsDecodedAsItArrivesAndRefusedBeyondTheLimits) {
  fotello::test::TempDir home;
  fotello::test::ScopedEnv fotelloHome("FOTELLO_HOME", home.path());
  const std::unique_ptr<AlbumData> legitimate = legitimateCatalog();
  const Bytes legitimateBytes = serialised(*legitimate);
  const std::string legitimateBody = gzipOf(legitimateBytes);
  const std::string tooLarge(fotello::kAlbumDataErrorDomain);
  const std::string iqv(IQVData::errorDomain());
  const std::string http(IQVData::httpErrorDomain());
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string domain;  // empty: the catalog loads, as the legitimate catalog's bytes do
    int64_t code;
    std::string description;
    int fetches;  // per load: 2 when the failure moves on to the next address
  };
  const Case cases[] = {
      {"too many photo records", gzipAnswer(manyPhotosBody(AlbumData::kMaxPeerPhotos + 1)), tooLarge,
       AlbumData::kTooLargeCode, "catalog of 1000001 photos exceeds the limit of 1000000 photos", 1},
      {"inflated beyond the limit", gzipAnswer(paddedBody()), tooLarge, AlbumData::kTooLargeCode,
       "catalog exceeds the limit of 400000000 bytes", 1},
      {"a legitimate catalog", gzipAnswer(legitimateBody), "", 0, "", 1},
      {"a body cut off mid-stream", cutOff(legitimateBody), iqv, -1, "failed to get /albumdata", 2},
      {"compressed data that ends early", gzipAnswer(legitimateBody.substr(0, legitimateBody.size() - 100)), iqv, -1,
       "failed to get /albumdata", 2},
      {"a damaged catalog", gzipAnswer(gzipOf(header(3))), std::string(loomkit::BufferedInputStream::errorDomain()),
       loomkit::BufferedInputStream::kEndOfStreamCode, "", 1},
      {"no catalog yet", textAnswer(404, "Album data not available"), http, 404, "Album data not available", 1},
      {"a wrong password", textAnswer(403, "Access denied: wrong password"), http, 403, "Access denied", 1},
      {"an agent's failure", textAnswer(500, "Error serializing album data: disk full"), iqv, -1,
       "Error serializing album data: disk full", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.handler.route("/albumdata", c.answer);
    TwiceListedPeer peer(server.port());
    // With the headers of the stored password and with headers the tools give.
    for (int way = 0; way < 2; ++way) {
      Error error;
      const IQVData::Headers headers = IQVData::requestHeadersWithPassword(std::nullopt);
      std::unique_ptr<AlbumData> fetched = way == 0 ? IQVData::albumDataFromRemoteComputer(peer, &error)
                                                    : IQVData::albumDataFromRemoteComputer(peer, headers, &error);
      EXPECT_EQ(server.handler.requestCount("/albumdata"), c.fetches * (way + 1));
      if (c.domain.empty()) {
        ASSERT_TRUE(fetched) << error.description();
        EXPECT_EQ(serialised(*fetched), legitimateBytes);
        EXPECT_EQ(fetched->sha1(), legitimate->sha1());
        EXPECT_EQ(fetched->rollsByIPhotoId().size(), 20u);
        EXPECT_FALSE(fetched->iPhotoLibraryPath());
        continue;
      }
      EXPECT_FALSE(fetched);
      EXPECT_TRUE(error.is(c.domain, c.code)) << error.domain() << " " << error.code() << " " << error.description();
      if (!c.description.empty()) {
        EXPECT_EQ(error.description(), c.description);
      }
    }
    // A catalog read to its end leaves the connection to the next request.
    if (c.domain.empty()) {
      EXPECT_EQ(server.handler.connections.load(), 1);
    }
  }
}

}  // namespace
