#include "codecs/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tarnsight {

ReadAheadStream::ReadAheadStream(std::unique_ptr<ByteStream> inner, size_t buffer_size,
                                 size_t buffers)
    : inner_(std::move(inner)),
      slots_(std::max<size_t>(buffers, 1)),
      buffer_size_(std::max<size_t>(buffer_size, 1)) {}

ReadAheadStream::~ReadAheadStream() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAheadStream::run() {
  size_t tail = 0;  // the slot filled next
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || ready_ < slots_.size(); });
      if (stop_) return;
    }
    // The slot is the thread's alone until it is handed over.
    Slot& slot = slots_[tail];
    slot.filled = 0;
    std::optional<IoError> error;
    std::exception_ptr thrown;
    bool end = false;
    // An exception ends the thread as an error does: the reader rethrows it,
    // as it would have met it reading `inner` itself.
    try {
      while (slot.filled < slot.bytes.size()) {
        auto got = inner_->read(std::span<uint8_t>(slot.bytes).subspan(slot.filled));
        if (!got) {
          error = got.error();
          break;
        }
        if (*got == 0) {
          end = true;
          break;
        }
        slot.filled += *got;
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    const bool last = end || error || thrown;
    {
      std::lock_guard lock(mutex_);
      if (slot.filled > 0) {
        ++ready_;
        tail = (tail + 1) % slots_.size();
      }
      if (error) error_ = std::move(error);
      thrown_ = std::move(thrown);
      ended_ = last;
    }
    changed_.notify_all();
    if (last) return;
  }
}

IoResult<size_t> ReadAheadStream::read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  if (!started_) {
    started_ = true;
    // The buffers are taken only once the stream is read.
    for (Slot& slot : slots_) slot.bytes.resize(buffer_size_);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      in_place_ = true;
    }
  }
  if (in_place_) return inner_->read(out);

  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_ > 0 || ended_; });
  if (ready_ == 0) {
    if (thrown_) std::rethrow_exception(thrown_);
    if (error_) return unexpected(*error_);
    return size_t{0};
  }
  Slot& slot = slots_[head_];
  lock.unlock();
  // The head slot is the reader's until it gives it back.
  const size_t n = std::min(out.size(), slot.filled - taken_);
  std::memcpy(out.data(), slot.bytes.data() + taken_, n);
  taken_ += n;
  if (taken_ == slot.filled) {
    taken_ = 0;
    lock.lock();
    head_ = (head_ + 1) % slots_.size();
    --ready_;
    lock.unlock();
    changed_.notify_all();
  }
  return n;
}

}  // namespace tarnsight
