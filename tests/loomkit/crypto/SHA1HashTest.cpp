/*
 * Tests the digest functions: plain SHA-1 over data, files and streams, MD5 over strings, and the
 * photo digest. The photo digest walks a JPEG's marker segments and digests only what follows the
 * start-of-scan length field, up to the final two-byte marker. Helpers build JPEGs byte by byte
 * from marker segments and pseudo-random image data, and ChunkedInputStream feeds them in small
 * reads or fails at a chosen offset. The tests check that metadata edits keep the photo digest and
 * that short, non-JPEG or broken files fall back to the plain digest. They also check that reads
 * split across blocks change nothing, and how errors and special files are reported.
 */
#include "loomkit/crypto/SHA1Hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <thread>

#include "loomkit/crypto/BlockReader.h"
#include "loomkit/crypto/MD5Hash.h"
#include "tests/support/TestSupport.h"

using loomkit::Bytes;
using loomkit::Error;
using loomkit::SHA1Hash;
using fotello::test::TempDir;

namespace {

const std::string kEmptySHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Two bytes, high byte first, as JPEG markers and lengths are stored.
Bytes be16(unsigned value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

// A marker segment: the marker, the big-endian length (content + 2), the content.
Bytes segment(unsigned marker, const Bytes& content) {
  // The length counts itself but not the marker, so 14 content bytes give a length of 16 and an
  // 18-byte segment.
  return cat({be16(marker), be16(static_cast<unsigned>(content.size() + 2)), content});
}

// Deterministic bytes that look like entropy-coded data (FF bytes included).
Bytes noise(size_t length, uint32_t seed) {
  Bytes out(length);
  for (auto& byte : out) {
    // A linear congruential step that keeps the top byte of each state, so the same seed always
    // gives the same bytes.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

const Bytes kSOI = be16(0xFFD8);
const Bytes kEOI = be16(0xFFD9);

// A JPEG: start marker, the given segments, a start of scan whose length field is followed by
// imageData (scan header and entropy-coded data: the bytes the photo digest covers), end marker.
Bytes jpeg(const Bytes& segments, const Bytes& imageData, const Bytes& end = kEOI) {
  // The scan length field is always 12 whatever imageData holds. The walk digests everything after
  // it, so tests can put markers and segments inside imageData.
  return cat({kSOI, segments, be16(0xFFDA), be16(12), imageData, end});
}

std::string write(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  fotello::test::writeFile(dir.file(name), std::string(bytes.begin(), bytes.end()));
  return dir.file(name);
}

// A memory stream handing out at most chunk bytes per read; fails with failure once the bytes
// up to failAt are read, when failAt is set.
class ChunkedInputStream : public loomkit::InputStream {
 public:
  ChunkedInputStream(Bytes bytes, size_t chunk, std::optional<size_t> failAt = std::nullopt)
      : bytes_(std::move(bytes)), chunk_(chunk), failAt_(failAt) {}
  int64_t read(void* buffer, uint64_t capacity, Error* error) override {
    // With failAt set, bytes past it are never handed out. Without it, a read at the end returns
    // 0.
    size_t end = failAt_ ? *failAt_ : bytes_.size();
    // The failure comes only once every byte before failAt has been read, so failAt 0 fails on the
    // very first read.
    if (pos_ == end && failAt_) {
      loomkit::setError(error, "TestErrorDomain", 7, "read failed");
      return -1;
    }
    // Each read is capped by the caller's capacity, the chunk size and what is left.
    size_t n = std::min<uint64_t>({capacity, chunk_, end - pos_});
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(pos_), n, static_cast<uint8_t*>(buffer));
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  std::string description() const override { return "<ChunkedInputStream>"; }
  size_t position() const { return pos_; }

 private:
  Bytes bytes_;
  size_t chunk_;
  std::optional<size_t> failAt_;
  size_t pos_ = 0;
};

}  // namespace

TEST(SHA1HashTest, PlainDigestsMatchKnownVectors) {
  struct Case {
    std::string input;
    const char* sha1;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 10));
    Bytes bytes = loomkit::bytesOf(c.input);
    EXPECT_EQ(SHA1Hash::hashData(bytes), c.sha1);
    EXPECT_EQ(SHA1Hash::hashFile(write(dir, "f", bytes)), c.sha1);
    // 1000-byte reads, so the million-byte input takes a thousand reads.
    ChunkedInputStream stream(bytes, 1000);
    EXPECT_EQ(SHA1Hash::hashStream(stream), c.sha1);
  }
}

TEST(SHA1HashTest, FilesLargerThanOneBlockAreDigestedWhole) {
  TempDir dir;
  // Three whole blocks and part of a fourth, so the file digest must join reads across block
  // boundaries and end on a short read.
  Bytes bytes = noise(3 * loomkit::BlockReader::kBlockSize + 12345, 1);
  EXPECT_EQ(SHA1Hash::hashFile(write(dir, "big", bytes)), SHA1Hash::hashData(bytes));
}

TEST(MD5HashTest, MatchesKnownVectorsOverUTF8Bytes) {
  struct Case {
    const char* input;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"p\xC3\xA4ssw\xC3\xB6rd", "12841e4ba5e37d2fbfc78458c6714ade"},
  };
  // Each escaped input is hashed as its raw bytes.
  for (const Case& c : cases) EXPECT_EQ(loomkit::MD5Hash::hashString(c.input), c.md5) << c.input;
}

TEST(SHA1HashTest, ADigestStartedBeforeAnotherOnTheSameThreadIsUndisturbed) {
  // The outer digest gets "ab", is interrupted by a one-shot digest of "xyz", then gets "c". It
  // must still equal the "abc" vector.
  loomkit::Digest outer(loomkit::Digest::sha1());
  outer.update("ab", 2);
  EXPECT_EQ(SHA1Hash::hashData(loomkit::bytesOf("xyz")), "66b27417d37e024c46526c2f6d358a754fc552f3");
  outer.update("c", 1);
  EXPECT_EQ(outer.finishText(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(SHA1HashTest, ShortAndNonJpegFilesGetThePlainDigest) {
  // Each input is either shorter than the walk needs or doesn't begin with FF D8, so hashPhoto
  // must give the plain digest. The last case shows this holds for files larger than a block too.
  const Bytes cases[] = {
      {},
      {0xFF},
      {0xFF, 0xD8},
      {0xFF, 0xD8, 0xFF},
      {0xFF, 0xD8, 0xFF, 0xD9},  // 4 bytes: too short for the walk even though it starts like a JPEG
      {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10},
      {0xD8, 0xFF, 0xFF, 0xDA, 0x00, 0x03, 0x01, 0xFF, 0xD9},
      loomkit::bytesOf("GIF89a, not a JPEG at all"),
      cat({be16(0x89AB), noise(2 * loomkit::BlockReader::kBlockSize, 2)}),
  };
  TempDir dir;
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(SHA1Hash::hashPhoto(write(dir, "f", bytes)), SHA1Hash::hashData(bytes));
  }
}

TEST(SHA1HashTest, MetadataEditsKeepThePhotoDigest) {
  Bytes imageData = noise(20000, 3);
  // The table segment is identical in both files and lies before the scan, so it adds nothing to
  // the photo digest.
  Bytes tables = segment(0xFFDB, noise(65, 4));
  Bytes original = jpeg(cat({segment(0xFFE0, loomkit::bytesOf("JFIF\0")), segment(0xFFE1, noise(300, 5)), tables}),
                        imageData);
  // A much bigger APP1 and an added comment segment change the file but not the bytes after the
  // scan.
  Bytes edited = jpeg(cat({segment(0xFFE0, loomkit::bytesOf("JFIF\0")), segment(0xFFE1, noise(7000, 6)),
                           segment(0xFFFE, loomkit::bytesOf("a new caption")), tables}),
                      imageData);
  TempDir dir;
  std::string a = write(dir, "a.jpg", original);
  std::string b = write(dir, "b.jpg", edited);
  EXPECT_EQ(SHA1Hash::hashPhoto(a), SHA1Hash::hashData(imageData));
  EXPECT_EQ(SHA1Hash::hashPhoto(b), SHA1Hash::hashPhoto(a));
  // The plain file digests differ, proving the two files are not the same bytes.
  EXPECT_NE(SHA1Hash::hashFile(a), SHA1Hash::hashFile(b));
}

TEST(SHA1HashTest, WalkDigestsImageDataAndWarnsOnAnUnexpectedEndMarker) {
  Bytes app = segment(0xFFE0, noise(14, 7));
  // imageData contains what looks like a scan segment and a restart marker, and the walk must run
  // past both to the end.
  Bytes imageData = cat({noise(100, 8), segment(0xFFDA, noise(10, 9)), be16(0xFFD0), noise(50, 10)});
  struct Case {
    const char* name;
    Bytes file;
    std::string digest;
    const char* warning;  // nullptr: no warning expected
  } cases[] = {
      {"complete", jpeg(app, imageData), SHA1Hash::hashData(imageData), nullptr},
      {"ends with a start marker", jpeg(app, imageData, kSOI), SHA1Hash::hashData(imageData),
       "unexpected end marker in JPEG: 0xffd8"},
      {"one byte of image data", cat({kSOI, be16(0xFFDA), be16(3), {0x42}, kEOI}), SHA1Hash::hashData(Bytes{0x42}),
       nullptr},
      {"no scan", cat({kSOI, app, kEOI}), kEmptySHA1, nullptr},
      {"no scan, odd end", cat({kSOI, app, loomkit::bytesOf("AB")}), kEmptySHA1,
       "unexpected end marker in JPEG: 0x4142"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures warnings only, and each case expects either exactly one warning line or none.
    fotello::test::LogCapture log(loomkit::Log::kWarn);
    // Without a scan nothing is digested, so both no-scan cases give kEmptySHA1. The last two
    // bytes "AB" are read as marker 0x4142, which draws the warning.
    EXPECT_EQ(SHA1Hash::hashPhoto(write(dir, "f.jpg", c.file)), c.digest);
    if (c.warning) {
      EXPECT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.contains(std::string("WARN [thread ")) && log.contains(c.warning));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(SHA1HashTest, BrokenJpegsFallBackToThePlainDigest) {
  Bytes app = segment(0xFFE0, noise(14, 11));
  struct Case {
    const char* name;
    Bytes file;
    const char* error;  // what hashPhotoStream reports
  } cases[] = {
      {"segment length 0", cat({kSOI, be16(0xFFE1), be16(0), noise(40, 12), kEOI}),
       "<ChunkedInputStream>: JPEG segment ffe1 length can't be fewer than 3 bytes long"},
      {"segment length 1", cat({kSOI, app, be16(0xFFE1), be16(1), noise(40, 12), kEOI}),
       "JPEG segment ffe1 length can't be fewer than 3 bytes long"},
      {"segment length 2", cat({kSOI, be16(0xFFDB), be16(2), noise(40, 12), kEOI}),
       "JPEG segment ffdb length can't be fewer than 3 bytes long"},
      {"segment longer than the file", cat({kSOI, be16(0xFFE1), be16(0x1000), noise(40, 13), kEOI}),
       "EOF on <ChunkedInputStream> after 42 of 4094 bytes received"},
      {"ends inside a length field", cat({kSOI, app, be16(0xFFE1), {0x01}}), "EOF on <ChunkedInputStream> after 1 of 2"},
      {"ends after a segment", cat({kSOI, app}), "EOF on <ChunkedInputStream> after 0 of 2"},
      {"ends one byte after a segment", cat({kSOI, app, {0xFF}}), "EOF on <ChunkedInputStream> after 1 of 2"},
      {"scan right before the end", cat({kSOI, app, be16(0xFFDA), be16(12), kEOI}),
       "<ChunkedInputStream>: JPEG scan at 20 leaves no image data"},
      {"scan length field at the end", cat({kSOI, app, be16(0xFFDA), be16(12), {0xFF}}),
       "JPEG scan at 20 leaves no image data"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // hashPhoto hides the walk's failure and returns the plain digest of the whole file.
    // hashPhotoStream instead returns nothing and reports why.
    EXPECT_EQ(SHA1Hash::hashPhoto(write(dir, "f.jpg", c.file)), SHA1Hash::hashData(c.file));
    // 3-byte reads split markers and length fields across reads.
    ChunkedInputStream stream(c.file, 3);
    Error error;
    EXPECT_EQ(SHA1Hash::hashPhotoStream(stream, c.file.size(), &error), std::nullopt);
    // A length of 0x1000 asks for 4096 − 2 = 4094 content bytes, but only 40 noise and 2 end bytes
    // follow, giving 42. SOI (2 bytes) and the 18-byte APP0 put the scan at offset 20.
    EXPECT_NE(error.description().find(c.error), std::string::npos) << error.text();
  }
}

TEST(SHA1HashTest, SegmentsStraddlingReadBlocksAreWalkedLikeAnyOther) {
  constexpr size_t kBlock = loomkit::BlockReader::kBlockSize;
  Bytes imageData = noise(2 * kBlock + 777, 14);
  TempDir dir;
  // The start of scan begins 3, 2, 1 and 0 bytes before the end of the first block, so that its
  // marker or length field is split between two reads.
  for (size_t before : {3, 2, 1, 0}) {
    SCOPED_TRACE(before);
    Bytes segments;
    // Adds APP2 segments of the largest size (65533 content bytes + 4 = 65537) while there is
    // still room before the scan's target offset.
    while (kSOI.size() + segments.size() + 65537 + 5 < kBlock - before) {
      segments = cat({segments, segment(0xFFE2, noise(65533, 15))});
    }
    // Sizes the last APP1 so that SOI, the segments and its own 4 marker and length bytes end at
    // kBlock − before, where the scan marker starts.
    size_t last = kBlock - before - kSOI.size() - segments.size() - 4;
    segments = cat({segments, segment(0xFFE1, noise(last, 16))});
    Bytes file = jpeg(segments, imageData);
    // Checks the arithmetic: the scan marker sits exactly at kBlock − before.
    ASSERT_EQ(file[kBlock - before], 0xFF);
    ASSERT_EQ(file[kBlock - before + 1], 0xDA);
    EXPECT_EQ(SHA1Hash::hashPhoto(write(dir, "big.jpg", file)), SHA1Hash::hashData(imageData));
    // Runs the same walk over a stream that hands out 5000 bytes per read.
    ChunkedInputStream stream(file, 5000);
    EXPECT_EQ(SHA1Hash::hashPhotoStream(stream, file.size()), SHA1Hash::hashData(imageData));
  }
}

TEST(SHA1HashTest, PhotoStreamTakesExactlyTheGivenLength) {
  Bytes photo = jpeg(segment(0xFFE0, noise(20, 17)), noise(500, 18));
  Bytes other = loomkit::bytesOf("not a JPEG, some bytes");
  for (const Bytes& first : {photo, other}) {
    // Bytes of a following item sit behind each first item. The digest must stop at the given
    // length and leave them unread.
    ChunkedInputStream stream(cat({first, loomkit::bytesOf("trailing bytes of the next item")}), 7);
    std::optional<std::string> digest = SHA1Hash::hashPhotoStream(stream, first.size());
    // With 7-byte reads the stream must stop at exactly the given length, not inside the trailing
    // bytes.
    EXPECT_EQ(stream.position(), first.size());
    if (first == photo) EXPECT_EQ(digest, SHA1Hash::hashData(noise(500, 18)));
    else EXPECT_EQ(digest, SHA1Hash::hashData(other));
  }
}

TEST(SHA1HashTest, DescriptorDigestAgreesWithThePathDigestAndHandsBackTheEndMarker) {
  constexpr size_t kBlock = loomkit::BlockReader::kBlockSize;
  Bytes app = segment(0xFFE0, noise(14, 21));
  // Segments up to past the first block, then one whose length breaks the walk there: the plain
  // digest that follows must read the first block again.
  Bytes bigSegments;
  while (bigSegments.size() < kBlock) bigSegments = cat({bigSegments, segment(0xFFE2, noise(65533, 22))});
  struct Case {
    const char* name;
    Bytes file;
    std::optional<uint16_t> endMarker;
  } cases[] = {
      {"complete", jpeg(app, noise(300, 23)), std::nullopt},
      {"odd end marker", jpeg(app, noise(300, 23), be16(0x1234)), 0x1234},
      {"not a JPEG", loomkit::bytesOf("some other bytes"), std::nullopt},
      {"shorter than a marker", loomkit::bytesOf("ab"), std::nullopt},
      {"empty", {}, std::nullopt},
      {"broken in the first block", cat({kSOI, be16(0xFFE1), be16(1), noise(40, 24), kEOI}), std::nullopt},
      {"broken after the first block", cat({kSOI, bigSegments, be16(0xFFE1), be16(1), noise(4000, 25), kEOI}),
       std::nullopt},
      {"larger than a block", jpeg(app, noise(2 * kBlock + 5, 26)), std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(dir, "f.jpg", c.file);
    // hashPhoto on the path is the reference every descriptor digest must equal.
    const std::optional<std::string> expected = SHA1Hash::hashPhoto(path);
    ASSERT_TRUE(expected);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fotello::test::LogCapture log(loomkit::Log::kWarn);
    std::optional<uint16_t> endMarker;
    Error error;
    // endMarker is set only when the file ends in a marker other than EOI, as in the 0x1234 case.
    // Nothing is logged here.
    EXPECT_EQ(SHA1Hash::hashPhotoDescriptor(fd, c.file.size(), path, &endMarker, &error), expected) << error.text();
    EXPECT_EQ(endMarker, c.endMarker);
    EXPECT_TRUE(log.lines().empty()) << "the caller logs the end marker";
    // The descriptor stays open, its offset where it was.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
  }
  // Bytes beyond the given size are not digested; a read failure is reported with the path.
  const std::string path = write(dir, "f.jpg", loomkit::bytesOf("0123456789"));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A size of 4 digests only "0123", although the file holds 10 bytes.
  EXPECT_EQ(SHA1Hash::hashPhotoDescriptor(fd, 4, path, nullptr), SHA1Hash::hashData("0123", 4));
  ::close(fd);
  // A directory opens but can't be read, so the error comes from read and names the path passed
  // in.
  fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Error error;
  EXPECT_EQ(SHA1Hash::hashPhotoDescriptor(fd, 4096, dir.path(), nullptr, &error), std::nullopt);
  EXPECT_EQ(error.code(), EISDIR);
  EXPECT_EQ(error.description(), "read(" + dir.path() + "): Is a directory");
  ::close(fd);
}

TEST(SHA1HashTest, StreamErrorsArePassedUpUnchanged) {
  Bytes photo = jpeg(segment(0xFFE0, noise(20, 19)), noise(500, 20));
  Error expected("TestErrorDomain", 7, "read failed");
  // Failures at the start, in the header and in the image data. Both digests return nothing and
  // pass up the stream's own error.
  for (size_t failAt : {size_t{0}, size_t{10}, size_t{300}}) {
    SCOPED_TRACE(failAt);
    ChunkedInputStream plain(photo, 64, failAt);
    Error error;
    EXPECT_EQ(SHA1Hash::hashStream(plain, &error), std::nullopt);
    EXPECT_EQ(error, expected);
    ChunkedInputStream walked(photo, 64, failAt);
    // Reset so the second check sees only the walk's error.
    error = Error();
    EXPECT_EQ(SHA1Hash::hashPhotoStream(walked, photo.size(), &error), std::nullopt);
    EXPECT_EQ(error, expected);
  }
}

TEST(SHA1HashTest, UpdateSHA1FeedsExactlyTheCount) {
  ChunkedInputStream stream(loomkit::bytesOf("abcdefgh"), 2);
  loomkit::Digest sha1(loomkit::Digest::sha1());
  Error error;
  // A count of 0 returns false without setting an error.
  EXPECT_FALSE(SHA1Hash::updateSHA1(sha1, stream, 0, &error));
  EXPECT_TRUE(error.empty());
  // Three bytes arrive in reads of 2 and 1, leaving the stream at 3, and "abc" gives the known
  // vector.
  EXPECT_TRUE(SHA1Hash::updateSHA1(sha1, stream, 3, &error));
  EXPECT_EQ(stream.position(), 3u);
  EXPECT_EQ(sha1.finishText(), "a9993e364706816aba3e25717850c26c9cd0d89d");

  loomkit::Digest more(loomkit::Digest::sha1());
  // Only 5 bytes remain for a count of 6, so it fails with the SHA1Hash domain's EOF error.
  EXPECT_FALSE(SHA1Hash::updateSHA1(more, stream, 6, &error));
  EXPECT_EQ(error, Error("SHA1HashErrorDomain", -1, "unexpected EOF reading image data from <ChunkedInputStream>"));
}

TEST(SHA1HashTest, FileSystemFailuresAndSpecialFiles) {
  TempDir dir;
  std::string photo = write(dir, "photo.jpg", jpeg(segment(0xFFE0, noise(20, 21)), noise(500, 22)));
  Error error;
  std::string missing = dir.file("missing.jpg");
  EXPECT_EQ(SHA1Hash::hashPhoto(missing, &error), std::nullopt);
  // A missing file fails in lstat, and the message carries its path.
  EXPECT_EQ(error, Error("UnixErrorDomain", ENOENT, "lstat(" + missing + "): No such file or directory"));

  // A symbolic link is not followed, neither for its size nor for its content.
  ASSERT_EQ(::symlink(photo.c_str(), dir.file("link.jpg").c_str()), 0);
  EXPECT_EQ(SHA1Hash::hashPhoto(dir.file("link.jpg"), &error), std::nullopt);
  // Both calls refuse the link with ELOOP instead of digesting its target.
  EXPECT_TRUE(error.is("UnixErrorDomain", ELOOP)) << error.text();
  EXPECT_EQ(SHA1Hash::hashFile(dir.file("link.jpg"), &error), std::nullopt);
  EXPECT_TRUE(error.is("UnixErrorDomain", ELOOP)) << error.text();

  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  EXPECT_EQ(SHA1Hash::hashPhoto(dir.file("folder"), &error), std::nullopt);
  EXPECT_EQ(error, Error("UnixErrorDomain", EISDIR, "read(" + dir.file("folder") + "): Is a directory"));

  // A FIFO without a writer neither blocks the open nor the read.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The FIFO yields no bytes, so the result is the digest of no bytes, kEmptySHA1.
  EXPECT_EQ(SHA1Hash::hashPhoto(dir.file("fifo")), kEmptySHA1);
}

TEST(SHA1HashTest, ThreadsHashingAtOnceGetTheirOwnBuffers) {
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < 4; ++i) {
    // Sizes and seeds differ per file, so each thread checks its own distinct digest.
    Bytes imageData = noise(300000 + i, 30 + i);
    paths.push_back(write(dir, "p" + std::to_string(i) + ".jpg", jpeg(segment(0xFFE1, noise(999, i)), imageData)));
    expected.push_back(SHA1Hash::hashData(imageData));
  }
  std::vector<int> mismatches(paths.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < paths.size(); ++t) {
    // Each thread writes only its own slot of mismatches, so the counts need no lock. Twenty
    // rounds each keep the four threads hashing at the same time.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) mismatches[t] += SHA1Hash::hashPhoto(paths[t]) != expected[t];
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(paths.size(), 0));
}
