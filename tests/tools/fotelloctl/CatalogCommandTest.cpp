/*
 * Tests "fotelloctl catalog show" against catalogs built in memory. catalogFile assembles an
 * AlbumData with one captioned photo, one album and one roll, and bytesOf serialises it. Each test
 * writes those bytes to a temporary folder and runs the program on the path, or on standard input
 * through a shell. Each test compares the JSON, the text summary or the error against exact
 * expectations. Exit status 1 is checked for unreadable input and 2 for a wrong command line.
 */
#include <gtest/gtest.h>

#include "catalog/AlbumData.h"
#include "loomkit/plist/DictNode.h"
#include "tests/catalog/CatalogFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/fotelloctl/FotelloctlRun.h"

using fotello::AlbumData;
using fotello::test::digest;
using fotello::test::runFotelloctl;
using fotello::test::TempDir;
using fotello::test::writeFile;

namespace {

// Serialises through the test helper written, then copies the bytes into a string. That lets
// writeFile store them and lets tests edit single bytes.
std::string bytesOf(const AlbumData& catalog) {
  loomkit::Bytes b = fotello::test::written([&](auto& out) { return catalog.writeToStream(out); });
  return std::string(b.begin(), b.end());
}

// A catalog of one edited photo whose caption is given, one album and one roll.
std::string catalogFile(const std::string& caption) {
  std::vector<fotello::Photo> photos = {
      fotello::test::photoWith("10", digest('a'), digest('b'), "/lib/Modified/10.jpg", "/lib/Originals/10.jpg")};
  // The value comes first and the key second.
  photos[0].setString(caption, "Caption");
  fotello::Album album;
  album.setString("Trip", "AlbumName");
  album.setInteger(3, "AlbumId");
  album.addPhotoKey("10");
  loomkit::DictNode roll;
  roll.putInt(7, "RollID");
  // Seconds since the 2001 reference date: 3600.5 appears in the output as
  // 2001-01-01T01:00:00.500Z.
  roll.putDouble(3600.5, "RollDateAsTimerInterval");
  roll.putInt(10, "KeyPhotoKey");
  roll.putInt(1, "PhotoCount");
  // The 100.0 is the scan date: 100 seconds past 2001-01-01 gives the "00:01:40Z" the tests
  // expect.
  AlbumData catalog(std::nullopt, std::move(photos), {album}, {fotello::Roll(roll)}, 100.0);
  return bytesOf(catalog);
}

}  // namespace

TEST(CatalogCommandTest, JsonHoldsEveryRecordField) {
  TempDir dir;
  writeFile(dir.file("albumData.dat"), catalogFile("Beach"));
  fotello::test::CommandResult r = runFotelloctl({"catalog", "show", "--json", dir.file("albumData.dat")});
  EXPECT_EQ(r.status, 0) << r.output;
  // Each array starts on a new line with one record per line. Sizes and modification times are 0,
  // and the roll has no name, so its name is null.
  EXPECT_EQ(r.output,
            "{\"version\":5,\"scanDate\":\"2001-01-01T00:01:40Z\",\"photos\":[\n"
            "{\"key\":\"10\",\"originalSHA1\":\"" + digest('a') + "\",\"modifiedSHA1\":\"" + digest('b') +
                "\",\"imagePath\":\"/lib/Modified/10.jpg\",\"originalPath\":\"/lib/Originals/10.jpg\","
                "\"thumbPath\":\"/thumbs/10.jpg\",\"caption\":\"Beach\",\"imageType\":\"JPEG\",\"aspectRatio\":1.5,"
                "\"dateTaken\":\"2001-01-01T00:01:40Z\",\"rollId\":7,\"originalFileSize\":0,\"originalMtimeSec\":0,\"originalMtimeNsec\":0,"
                "\"modifiedFileSize\":0,\"modifiedMtimeSec\":0,\"modifiedMtimeNsec\":0}],\"albums\":[\n"
                "{\"id\":3,\"name\":\"Trip\",\"master\":false,\"keys\":[\"10\"]}],\"rolls\":[\n"
                "{\"id\":7,\"name\":null,\"date\":\"2001-01-01T01:00:00.500Z\",\"keyPhotoId\":10,\"photoCount\":1}]}\n");
}

TEST(CatalogCommandTest, JsonStringsAreEscaped) {
  TempDir dir;
  const struct {
    std::string caption;
    std::string json;
  } cases[] = {
      {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
      {"line\nbreak\ttab\r\x01\x1f\x7f", "\"line\\nbreak\\ttab\\r\\u0001\\u001f\\u007f\""},
      {"caf\xC3\xA9 \xF0\x9F\x93\xB7", "\"caf\xC3\xA9 \xF0\x9F\x93\xB7\""},
      // Text that is not UTF-8 reads back from the catalog as no text at all.
      {"bad \xFF\xC3 bytes", "null"},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("c.dat"), catalogFile(c.caption));
    fotello::test::CommandResult r = runFotelloctl({"catalog", "show", "--json", dir.file("c.dat")});
    EXPECT_EQ(r.status, 0) << r.output;
    // The trailing comma makes the match cover the whole caption value, not a prefix of it.
    EXPECT_NE(r.output.find("\"caption\":" + c.json + ","), std::string::npos) << c.json << "\n" << r.output;
  }
}

TEST(CatalogCommandTest, SummaryAndStandardInput) {
  TempDir dir;
  writeFile(dir.file("albumData.dat"), catalogFile("Beach"));
  fotello::test::CommandResult r =
      fotello::test::runShell("exec \"$0\" catalog show - < \"$1\"", {dir.file("albumData.dat")});
  EXPECT_EQ(r.status, 0) << r.output;
  // "1 under 2 digests" is the one photo with its two distinct original and modified digests ('a'
  // and 'b'). The album is listed by id 3 and the roll by id 7 with no name.
  for (const char* line : {"version    5\n", "scan date  2001-01-01T00:01:40Z\n", "photos     1 under 2 digests\n",
                           "  3        Trip, 1 photo\n", "  7        (no name), 2001-01-01T01:00:00.500Z, 1 photo\n"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  }
  // The expected digest comes from reading the same file back through AlbumData, so the summary
  // must match the library's own digest.
  const auto catalog = AlbumData::newFromCacheFile(dir.file("albumData.dat"), std::nullopt);
  EXPECT_NE(r.output.find("digest     " + *catalog->sha1() + "\n"), std::string::npos) << r.output;
}

TEST(CatalogCommandTest, InputThatIsNotACatalogFails) {
  TempDir dir;
  std::string version4 = bytesOf(AlbumData());
  // Sets byte 3 of a serialised empty catalog to 4; the expected message shows that the reader
  // takes that byte as the version.
  version4[3] = 4;
  writeFile(dir.file("v4.dat"), version4);
  // Only the first 20 bytes, so the reader runs out of input ("EOF on").
  writeFile(dir.file("short.dat"), bytesOf(AlbumData()).substr(0, 20));
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {dir.file("v4.dat"), "invalid AlbumData version 4; expected 5"},
      {dir.file("short.dat"), "EOF on"},
      {dir.file("missing.dat"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    fotello::test::CommandResult r = runFotelloctl({"catalog", "show", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    // Each failure message starts with the program name and then the path of the file that failed.
    EXPECT_NE(r.output.find("fotelloctl: " + c.file + ": "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // A missing FILE and an unknown catalog subcommand are usage mistakes (2), not failures.
  EXPECT_EQ(runFotelloctl({"catalog", "show"}).status, 2);
  EXPECT_EQ(runFotelloctl({"catalog", "list", "x"}).status, 2);
}
