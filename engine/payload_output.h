// Files that a payload is written into as it is decoded: the user's chosen
// file of "extract_to", or a private work copy for the payload job and the
// nested scans. The bytes go to a temporary file beside the destination, which
// takes the destination's place only when the reader has finished and every
// check passed; until then the destination is not touched. A size larger than
// the drive's free space is refused before anything is written, and a failure
// removes the temporary file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/byte_sink.h"

namespace tarnsight {

class PayloadFileSink final : public ByteSink {
 public:
  enum class Mode {
    // An existing regular file is replaced (keeping its permissions; through
    // a link, the file the link names); anything else there is refused with
    // "{path}: not a regular file". Errors name the path.
    UserFile,
    // A file of our own (mode 0600) that replaces any old entry of that name.
    // Errors are the system's text.
    PrivateFile,
  };
  PayloadFileSink(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {}
  PayloadFileSink(const PayloadFileSink&) = delete;
  PayloadFileSink& operator=(const PayloadFileSink&) = delete;
  // A sink never finished leaves no file behind and the destination as it was.
  ~PayloadFileSink() override;

  // Checks the destination and the free space, then makes the temporary file.
  bool expect(uint64_t size) override;
  bool write(std::span<const uint8_t> bytes) override;
  // The written bytes take the destination's place (nothing arrived makes an
  // empty file). False when that failed; the destination is then as it was.
  bool finish();
  // Removes what was written (after the reader failed).
  void discard();

  uint64_t written() const { return written_; }
  // The temporary file while it exists (for tests).
  const std::string& temporary_path() const { return temp_; }

 private:
  bool check_destination();
  bool open();
  bool os_failure(int err);

  std::string path_;
  Mode mode_;
  std::string target_;               // where the file goes: the path, or the file its link names
  std::optional<mode_t> keep_mode_;  // the permissions of the file being replaced
  bool checked_ = false;
  std::string temp_;
  int fd_ = -1;
  uint64_t written_ = 0;
};

}  // namespace tarnsight
