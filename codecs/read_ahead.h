// A stream decoded on a thread of its own, ahead of its reader, into a few
// buffers of fixed size: the decoder behind one input of a coder works while
// the coder works on what it already has. Memory is the buffers, whatever the
// stream's length.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/source.h"
#include "codecs/byte_stream.h"

namespace tarnsight {

class ReadAheadStream final : public ByteStream {
 public:
  // `inner` is read only by the thread, which starts at the first read; an
  // error of `inner`, or an exception it throws, reaches the reader after the
  // bytes read before it. When no thread can be started, `inner` is read in
  // place.
  explicit ReadAheadStream(std::unique_ptr<ByteStream> inner, size_t buffer_size = 256 * 1024,
                           size_t buffers = 4);
  // Stops the thread (after the read it is in) and waits for it.
  ~ReadAheadStream() override;
  ReadAheadStream(const ReadAheadStream&) = delete;
  ReadAheadStream& operator=(const ReadAheadStream&) = delete;

  IoResult<size_t> read(std::span<uint8_t> out) override;

 private:
  struct Slot {
    Bytes bytes;
    size_t filled = 0;
  };

  void run();

  std::unique_ptr<ByteStream> inner_;
  std::vector<Slot> slots_;
  size_t buffer_size_;
  std::thread thread_;
  bool started_ = false;
  bool in_place_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t head_ = 0;   // slot the reader takes from
  size_t ready_ = 0;  // slots filled and not yet taken
  size_t taken_ = 0;  // bytes of the head slot already handed out
  bool ended_ = false;
  bool stop_ = false;
  std::optional<IoError> error_;
  std::exception_ptr thrown_;
};

}  // namespace tarnsight
