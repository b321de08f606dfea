// A bounded in-memory pipe between two threads: one writes bytes as they arrive, the other reads
// them as a stream, so that work on the bytes (a digest, say) runs beside the transfer that
// brings them instead of after it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <vector>

#include "loomkit/io/InputStream.h"
#include "loomkit/io/OutputStream.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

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
  void closeWriting() EXCLUDES(mutex_);
  void closeReading() EXCLUDES(mutex_);

 private:
  class Output final : public OutputStream {
   public:
    explicit Output(PipeStream& pipe) : pipe_(pipe) {}
    [[nodiscard]] int64_t write(const void* bytes, uint64_t length, Error* error) override;
    uint64_t bytesWritten() const override { return written_; }
    std::string description() const override { return "<PipeStream output>"; }

   private:
    PipeStream& pipe_;
    uint64_t written_ = 0;  // the writer's own
  };
  class Input final : public InputStream {
   public:
    explicit Input(PipeStream& pipe) : pipe_(pipe) {}
    [[nodiscard]] int64_t read(void* buffer, uint64_t capacity, Error* error) override;
    std::string description() const override { return "<PipeStream input>"; }

   private:
    PipeStream& pipe_;
  };

  Mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> ring_ GUARDED_BY(mutex_);
  size_t head_ GUARDED_BY(mutex_) = 0;  // where the next byte is read
  size_t size_ GUARDED_BY(mutex_) = 0;  // bytes waiting
  bool writingClosed_ GUARDED_BY(mutex_) = false;
  bool readingClosed_ GUARDED_BY(mutex_) = false;
  Output output_{*this};
  Input input_{*this};
};

}  // namespace loomkit
