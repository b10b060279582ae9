// Files that a payload is written into as it is decoded: the user's chosen
// file of "extract_to", or a private work copy for the payload job and the
// nested scans. The destination's folder is held open from the first check,
// and the bytes go to a temporary file in it, which takes the destination's
// place only when the reader has finished and every check passed; until then
// the destination is not touched. The user's file is flushed to the disk
// before it takes that place (a work copy is read at once and thrown away, so
// it is not). A size larger than the drive's free space is refused before
// anything is written, and a failure removes the temporary file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/byte_sink.h"
#include "platform/folder_file.h"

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
  std::string temporary_path() const;

 private:
  bool check_destination();
  bool open();
  bool os_failure(int err);

  std::string path_;
  Mode mode_;
  std::string target_;               // where the file goes: the path, or the file its link names
  std::optional<mode_t> keep_mode_;  // the permissions of the file being replaced
  bool checked_ = false;
  platform::Descriptor folder_;  // the target's folder, held from the check on
  std::string name_;             // the target's name in it
  std::optional<platform::FolderFile> file_;
  uint64_t written_ = 0;
};

}  // namespace tarnsight
