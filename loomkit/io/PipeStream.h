// A bounded in-memory pipe between two threads: one writes bytes as they arrive, the other reads
// them as a stream, so that work on the bytes (a digest, say) runs beside the transfer that
// brings them instead of after it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "loomkit/io/InputStream.h"
#include "loomkit/io/OutputStream.h"

namespace loomkit {

// One writing thread and one reading thread; mutex_ guards the ring and the two flags. Memory
// stays at the capacity given, whatever passes through: a writer finding the ring full waits for
// the reader. A reader that stops early (closeReading) never blocks the writer: what it writes
// after that is taken and dropped.
class PipeStream {
 public:
  explicit PipeStream(size_t capacity = 1 << 20);
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;

  // The writing end: takes all the bytes, waiting for room as needed. Never fails.
  OutputStream& output() { return output_; }
  // The reading end: waits for bytes, and reads 0 once the writer closed and all were read.
  InputStream& input() { return input_; }

  // Writer: no more bytes will come. Reader: no more bytes are wanted. Both may be called more
  // than once.
  void closeWriting();
  void closeReading();

 private:
  class Output final : public OutputStream {
   public:
    explicit Output(PipeStream& pipe) : pipe_(pipe) {}
    int64_t write(const void* bytes, uint64_t length, Error* error) override;
    uint64_t bytesWritten() const override { return written_; }
    std::string description() const override { return "<PipeStream output>"; }

   private:
    PipeStream& pipe_;
    uint64_t written_ = 0;  // the writer's own
  };
  class Input final : public InputStream {
   public:
    explicit Input(PipeStream& pipe) : pipe_(pipe) {}
    int64_t read(void* buffer, uint64_t capacity, Error* error) override;
    std::string description() const override { return "<PipeStream input>"; }

   private:
    PipeStream& pipe_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> ring_;  // guarded by mutex_, as are the fields below
  size_t head_ = 0;            // where the next byte is read
  size_t size_ = 0;            // bytes waiting
  bool writingClosed_ = false;
  bool readingClosed_ = false;
  Output output_{*this};
  Input input_{*this};
};

}  // namespace loomkit
