// The call-instruction filter the compiler applies to program files before
// compression, undone as the decompressed bytes of one file pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnsight::inno {

class CallFilterUndo {
 public:
  // The old form (data before 5.2.0), or the new one, which flips the
  // operand's high byte when `flip` (data from 5.3.9).
  enum class Form { V1, V2 };
  CallFilterUndo(Form form, bool flip) : form_(form), flip_(flip) {}

  // Undoes the filter in place in `bytes`, which follow the bytes given
  // before, and answers how many of them are final. The rest (at most four
  // bytes) starts an instruction that later bytes complete: they are to be
  // handed over again, in front of those. With `last` every byte is final.
  size_t undo(std::span<uint8_t> bytes, bool last);

 private:
  Form form_;
  bool flip_;
  uint64_t position_ = 0;  // of bytes[0] in the file
  uint32_t left_ = 0;      // old form: operand bytes still to adjust
  uint32_t sum_ = 0;       // old form: the operand's running sum
};

// The filter undone in place over a whole file.
void undo_call_filter_v1(std::span<uint8_t> bytes);
void undo_call_filter_v2(std::span<uint8_t> bytes, bool flip);

}  // namespace tarnsight::inno
