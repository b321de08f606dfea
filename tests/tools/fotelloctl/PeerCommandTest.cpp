/*
 * Runs fotelloctl's peer commands (get, status and catalog fetch) as a separate process against a
 * ScriptedServer on loopback, then checks the exit status, the printed text and the request
 * headers the server recorded. The fixture builds three answers: /status from an IQVAgentStatus
 * TXT record, a 300000-byte body for one photo path, and a gzip-compressed one-photo catalog for
 * /albumdata. Tests read server.handler.requests().back() to see the headers the last command
 * sent, so each check must follow the command it is about. The last test serves only a catalog
 * header that announces too many photos, to check the photo-count limit.
 */
#include <gtest/gtest.h>

#include "catalog/AlbumData.h"
#include "loomkit/crypto/MD5Hash.h"
#include "loomkit/io/Gzip.h"
#include "loomkit/io/IntegerIO.h"
#include "protocol/IQVAgentStatus.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/ScriptedServer.h"
#include "tests/tools/fotelloctl/FotelloctlRun.h"

using fotello::test::runFotelloctl;
using fotello::test::ScriptedAnswer;
using fotello::test::ScriptedServer;

namespace {

class PeerCommandTest : public ::testing::Test {
 protected:
  PeerCommandTest() {
    // A scan date of 100, an error whose description contains quotes, no catalog digest, progress
    // 3 of 9 and three identity strings; the status test expects these back as
    // "2001-01-01T00:01:40Z", "none yet", "3/9" and the escaped error text.
    auto status = fotello::IQVAgentStatus(100.0, loomkit::Error("ScanErrorDomain", 5, "no \"library\""), std::nullopt,
                                          3, 9, "UUID-1", "Kitchen", "ann")
                      .txtRecordData();
    // The body is the TXT record data as text, so the status command must parse the same record
    // format that peers publish.
    server.handler.route("/status", ScriptedAnswer::answer(200, std::string(loomkit::textOf(status))));
    // A large body of 300000 'p' bytes, so that the -o case checks both the byte count that is
    // printed and the exact file contents.
    server.handler.route("/photos/abc/fullsize", ScriptedAnswer::answer(200, std::string(300000, 'p')));
    // One photo keyed "7" with digest('e'); catalog fetch is expected to report "1 under 1
    // digests" and to print that digest.
    fotello::AlbumData catalog(std::nullopt, {fotello::test::photoWith("7", fotello::test::digest('e'), std::nullopt)},
                               {}, {}, 100.0);
    auto bytes = fotello::test::written([&](loomkit::BufferedOutputStream& out) { return catalog.writeToStream(out); });
    // Served compressed with a Content-Encoding header, so the client has to inflate the body
    // before it reads the catalog.
    server.handler.route("/albumdata", ScriptedAnswer::answer(200, std::string(loomkit::textOf(*loomkit::Gzip::gzipDeflate(bytes))),
                                                              {{"Content-Encoding", "gzip"}}));
  }
  // The server's port is only known at run time, so every command gets its address as host:port
  // built here.
  std::string address() const { return "127.0.0.1:" + std::to_string(server.port()); }

  ScriptedServer server;
};

TEST_F(PeerCommandTest, GetPrintsTheStatusAndTheBodyOrWritesItToAFile) {
  // An unrouted path: the command prints the status code and the body the server gives and exits
  // 1.
  auto missing = runFotelloctl({"get", address(), "/nowhere", "--password", "sesame"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "404\nPath not found");
  // The password travels as the MD5 digest of its text in x-qv-passwordmd5, beside a protocol
  // version header of "2".
  auto headers = server.handler.requests().back();
  EXPECT_EQ(headers["x-qv-version"], "2");
  EXPECT_EQ(headers["x-qv-passwordmd5"], loomkit::MD5Hash::hashString("sesame"));

  fotello::test::TempDir dir;
  auto saved = runFotelloctl({"get", address(), "/photos/abc/fullsize", "-o", dir.file("photo")});
  EXPECT_EQ(saved.status, 0) << saved.output;
  EXPECT_EQ(saved.output, "200\n300000 bytes written to " + dir.file("photo") + "\n");
  EXPECT_EQ(fotello::test::readFile(dir.file("photo")), std::string(300000, 'p'));
  // Without --password the header is absent, not sent empty.
  EXPECT_EQ(server.handler.requests().back().count("x-qv-passwordmd5"), 0u);

  // Nothing listens on port 1 of loopback, so the connection is refused and the command prints the
  // hint and exits 1.
  auto nobody = runFotelloctl({"get", "127.0.0.1:1", "/status"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.output, "fotelloctl: no agent answers at 127.0.0.1:1 (is fotello-agent running?)\n");
  // get without a path is a usage error, which exits with status 2 rather than 1.
  EXPECT_EQ(runFotelloctl({"get", address()}).status, 2);
}

TEST_F(PeerCommandTest, StatusAndCatalogFetchShowWhatTheAgentServes) {
  auto text = runFotelloctl({"status", address()});
  EXPECT_EQ(text.status, 0) << text.output;
  EXPECT_EQ(text.output,
            "uuid         UUID-1\ncomputer     Kitchen\nuser         ann\ncatalog      none yet\n"
            "scan date    2001-01-01T00:01:40Z\nprogress     3/9\nscan error   no \"library\"\n");
  // In the JSON form the keys come in a fixed order and the error's quotes are escaped for JSON;
  // the C++ literal escapes them once more.
  auto status = runFotelloctl({"status", address(), "--json"});
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_EQ(status.output,
            "{\"scanDate\": \"2001-01-01T00:01:40Z\", \"scanError\": {\"domain\": \"ScanErrorDomain\", \"code\": 5, \"description\": "
            "\"no \\\"library\\\"\"}, \"albumDataSHA1\": null, \"currentPhoto\": 3, \"totalPhotos\": 9, \"uuid\": "
            "\"UUID-1\", \"computerName\": \"Kitchen\", \"userName\": \"ann\"}\n");

  // Only parts of the output are checked: the count line and the digest of the one photo.
  auto catalog = runFotelloctl({"catalog", "fetch", address()});
  EXPECT_EQ(catalog.status, 0) << catalog.output;
  EXPECT_NE(catalog.output.find("photos     1 under 1 digests"), std::string::npos) << catalog.output;
  EXPECT_NE(catalog.output.find(fotello::test::digest('e')), std::string::npos);
  // --json stands before the address and --password after it; only the first character is checked,
  // to show the output is an object.
  auto json = runFotelloctl({"catalog", "fetch", "--json", address(), "--password", "p"});
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_EQ(json.output.front(), '{');

  auto refused = runFotelloctl({"status", "127.0.0.1:1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "fotelloctl: no agent answers at 127.0.0.1:1 (is fotello-agent running?)\n");
}

// The password option in every form and place sends the same digest; without it none is sent.
TEST_F(PeerCommandTest, OptionsInAnyOrderAndForm) {
  const std::string digest = loomkit::MD5Hash::hashString("sesame");
  // Each list puts the password in a different form ("--password VALUE" or "--password=VALUE") and
  // place: before or after the address, and between "catalog" and "fetch".
  const std::vector<std::vector<std::string>> withPassword = {
      {"status", address(), "--password", "sesame"},
      {"status", "--password=sesame", address()},
      {"status", "--json", "--password", "sesame", address()},
      {"catalog", "fetch", "--password=sesame", address(), "--json"},
      {"catalog", "--json", "fetch", address(), "--password", "sesame"},
      {"get", "--password=sesame", address(), "/status", "-o", "/dev/null"},
  };
  for (const auto& args : withPassword) {
    auto r = runFotelloctl(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args) << r.output;
    EXPECT_EQ(server.handler.requests().back()["x-qv-passwordmd5"], digest) << ::testing::PrintToString(args);
  }
  // An unrelated option given as --uuid=VALUE must not be taken for a password, so no digest
  // header is sent.
  EXPECT_EQ(runFotelloctl({"status", address(), "--uuid=UUID-1"}).status, 0);
  EXPECT_EQ(server.handler.requests().back().count("x-qv-passwordmd5"), 0u);
}

}  // namespace

TEST(PeerCommandLimitsTest, CatalogFetchRefusesACatalogBeyondThePeerLimits) {
  // Two million photos announced: refused from the count, before any record is read.
  loomkit::Bytes header;
  // Only the format version and a 64-bit photo count of 2000000 are written, with no photo records
  // after them, so a refusal can only come from the count.
  loomkit::IntegerIO::writeUInt32(fotello::AlbumData::kVersion, header);
  loomkit::IntegerIO::writeUInt64(2000000, header);
  ScriptedServer server;
  server.handler.route("/albumdata",
                       ScriptedAnswer::answer(200, std::string(loomkit::textOf(*loomkit::Gzip::gzipDeflate(header))),
                                              {{"Content-Encoding", "gzip"}}));
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  // The limit must hold whether or not the request carries a password digest.
  for (bool withPassword : {false, true}) {
    std::vector<std::string> arguments{"catalog", "fetch", address};
    if (withPassword) arguments.insert(arguments.end(), {"--password", "p"});
    auto refused = runFotelloctl(arguments);
    EXPECT_EQ(refused.status, 1);
    // The message names the peer's address, the announced count and the limit of 1000000.
    EXPECT_NE(refused.output.find(address + ": catalog of 2000000 photos exceeds the limit of 1000000 photos"),
              std::string::npos)
        << refused.output;
  }
}
