#include "families/inno/call_filter.h"

namespace tarnsight::inno {

size_t CallFilterUndo::undo(std::span<uint8_t> b, bool last) {
  const size_t len = b.size();
  if (form_ == Form::V1) {
    // The four bytes after every E8 or E9 lose the opcode's position + 5;
    // operand bytes are never taken for opcodes.
    for (size_t i = 0; i < len; ++i) {
      if (left_ > 0) {
        sum_ += b[i];
        b[i] = static_cast<uint8_t>(sum_);
        sum_ >>= 8;
        --left_;
      } else if (b[i] == 0xE8 || b[i] == 0xE9) {
        left_ = 4;
        sum_ = 0u - static_cast<uint32_t>(position_ + i + 5);
      }
    }
    position_ += len;
    return len;
  }
  size_t i = 0;
  while (i < len) {
    const uint64_t at = position_ + i;
    // The last four positions of every 64 KiB block are never converted.
    if ((at & 0xFFFF) >= 65532 || (b[i] != 0xE8 && b[i] != 0xE9)) {
      ++i;
      continue;
    }
    if (i + 5 > len) {
      if (last) break;  // an instruction cut by the file's end stays as it is
      position_ += i;
      return i;
    }
    const uint8_t h = b[i + 4];
    if (h == 0x00 || h == 0xFF) {
      uint32_t v = uint32_t{b[i + 1]} | (uint32_t{b[i + 2]} << 8) | (uint32_t{b[i + 3]} << 16);
      v -= static_cast<uint32_t>(at + 5);
      b[i + 1] = static_cast<uint8_t>(v);
      b[i + 2] = static_cast<uint8_t>(v >> 8);
      b[i + 3] = static_cast<uint8_t>(v >> 16);
      if (flip_ && (v & 0x800000u)) b[i + 4] = static_cast<uint8_t>(h ^ 0xFF);
    }
    i += 5;
  }
  position_ += len;
  return len;
}

void undo_call_filter_v1(std::span<uint8_t> bytes) {
  CallFilterUndo(CallFilterUndo::Form::V1, false).undo(bytes, true);
}

void undo_call_filter_v2(std::span<uint8_t> bytes, bool flip) {
  CallFilterUndo(CallFilterUndo::Form::V2, flip).undo(bytes, true);
}

}  // namespace tarnsight::inno
