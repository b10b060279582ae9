// Files that a payload is written into as it is decoded: the user's chosen
// file of "extract_to", or a private work copy for the payload job and the
// nested scans. Nothing is opened until the first byte or the size arrives, a
// size larger than the drive's free space is refused before anything is
// written, and a failure removes what was written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/byte_sink.h"

namespace tarnsight {

class PayloadFileSink final : public ByteSink {
 public:
  enum class Mode {
    // An existing regular file is overwritten; anything else there is refused
    // with "{path}: not a regular file". Errors name the path.
    UserFile,
    // A new file of our own (mode 0600): an old entry of that name is removed
    // first and a link planted in between is refused. Errors are the system's text.
    PrivateFile,
  };
  PayloadFileSink(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {}
  PayloadFileSink(const PayloadFileSink&) = delete;
  PayloadFileSink& operator=(const PayloadFileSink&) = delete;
  // A sink never finished leaves no file behind.
  ~PayloadFileSink() override;

  bool expect(uint64_t size) override;
  bool write(std::span<const uint8_t> bytes) override;
  // Closes the file; nothing arrived makes an empty file. False when closing failed.
  bool finish();
  // Removes what was written (after the reader failed).
  void discard();

  uint64_t written() const { return written_; }

 private:
  bool open();
  bool os_failure(int err);

  std::string path_;
  Mode mode_;
  int fd_ = -1;
  bool expected_ = false;
  bool touched_ = false;  // the file was created or truncated: a failure removes it
  uint64_t written_ = 0;
};

}  // namespace tarnsight
