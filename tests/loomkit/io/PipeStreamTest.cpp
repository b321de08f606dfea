/*
 * Tests PipeStream, a bounded ring written through output() on one thread and read through input()
 * on another. Bytes must arrive complete and in order for rings from 1 byte to larger than the
 * data. read returns 0 once the writer closes. Closing the reading side lets a writer finish.
 */
#include "loomkit/io/PipeStream.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "loomkit/crypto/SHA1Hash.h"

namespace loomkit {
namespace {

Bytes pattern(size_t size) {
  Bytes bytes(size);
  // The i / 251 term shifts the values so the pattern does not repeat every 256 bytes; a block
  // delivered at the wrong place then fails the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return bytes;
}

TEST(PipeStreamTest, BytesPassInOrderThroughARingSmallerThanThemAndEndWithTheWriter) {
  const Bytes sent = pattern(20000);
  for (size_t capacity : {1u, 7u, 4096u, 200000u}) {
    SCOPED_TRACE(capacity);
    PipeStream pipe(capacity);
    std::thread writer([&] {
      // Uneven pieces, some larger than the ring.
      size_t at = 0;
      // Pieces run 1, 4, 13, 40, 121, 364, 1093, 3280, 840 and so on, many larger than the 1- and
      // 7-byte rings.
      for (size_t piece = 1; at < sent.size(); piece = piece * 3 % 9001 + 1) {
        const size_t n = std::min(piece, sent.size() - at);
        EXPECT_EQ(pipe.output().write(sent.data() + at, n), static_cast<int64_t>(n));
        at += n;
      }
      pipe.closeWriting();
    });
    Bytes received;
    uint8_t buffer[5000];
    for (int64_t n; (n = pipe.input().read(buffer, sizeof buffer)) > 0;)
      received.insert(received.end(), buffer, buffer + n);
    writer.join();
    EXPECT_EQ(received, sent);
    EXPECT_EQ(pipe.output().bytesWritten(), sent.size());
    EXPECT_EQ(pipe.input().read(buffer, sizeof buffer), 0) << "the end stays the end";
  }
}

TEST(PipeStreamTest, AReaderThatStopsEarlyNeverHoldsUpTheWriter) {
  PipeStream pipe(16);
  uint8_t first[4];
  std::thread reader([&] {
    EXPECT_GT(pipe.input().read(first, sizeof first), 0);
    pipe.closeReading();
  });
  const Bytes sent = pattern(1 << 20);
  // With a 16-byte ring, this 1 MiB write can finish only after closeReading, and it still reports
  // every byte as written.
  EXPECT_EQ(pipe.output().write(sent.data(), sent.size()), static_cast<int64_t>(sent.size()));
  reader.join();
  pipe.closeWriting();
}

TEST(PipeStreamTest, ADigestOfThePipedBytesEqualsTheDigestOfTheBytes) {
  const Bytes sent = pattern(3 << 20);
  PipeStream pipe(1 << 16);
  std::optional<std::string> digest;
  std::thread hasher([&] {
    digest = SHA1Hash::hashStream(pipe.input());
    pipe.closeReading();
  });
  for (size_t at = 0; at < sent.size(); at += 262144) pipe.output().write(sent.data() + at, 262144);
  // Without closing the writing side, hashStream would not see the end and the join would wait.
  pipe.closeWriting();
  hasher.join();
  EXPECT_EQ(digest, SHA1Hash::hashData(sent.data(), sent.size()));
}

}  // namespace
}  // namespace loomkit
