// Little-endian reads from bytes in memory, and a checked cursor over a span.
// Every reader of a binary format reads its fields through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnsight {

// Values at a pointer; the caller has checked that they lie inside its buffer.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Values at an offset of a buffer; the caller has checked that they lie inside it.
inline uint16_t le_u16_at(std::span<const uint8_t> bytes, size_t offset) {
  return le16(bytes.data() + offset);
}
inline uint32_t le_u32_at(std::span<const uint8_t> bytes, size_t offset) {
  return le32(bytes.data() + offset);
}
inline uint64_t le_u64_at(std::span<const uint8_t> bytes, size_t offset) {
  return le64(bytes.data() + offset);
}

// The little-endian value at `offset`, or zero when it does not lie wholly
// inside `bytes`: for the reads where a field past the end means none.
template <class T>
T read_or_zero(std::span<const uint8_t> bytes, size_t offset) {
  static_assert(std::is_unsigned_v<T>);
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return 0;
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{bytes[offset + i]} << (8 * i));
  return v;
}

// Reads fields in order from a span. The first read that would pass the end
// fails the cursor: it keeps the offset where that read started, every later
// read answers zero or empty, and ok() stays false.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const uint8_t> bytes, size_t offset = 0)
      : bytes_(bytes),
        offset_(offset <= bytes.size() ? offset : bytes.size()),
        failed_(offset > bytes.size()) {}

  uint8_t u8() { return take(1) ? bytes_[offset_ - 1] : 0; }
  uint16_t u16() { return take(2) ? le16(bytes_.data() + offset_ - 2) : 0; }
  uint32_t u32() { return take(4) ? le32(bytes_.data() + offset_ - 4) : 0; }
  uint64_t u64() { return take(8) ? le64(bytes_.data() + offset_ - 8) : 0; }

  // The next `n` bytes, or empty when they run past the end (the cursor fails).
  std::span<const uint8_t> bytes(size_t n) {
    return take(n) ? bytes_.subspan(offset_ - n, n) : std::span<const uint8_t>();
  }
  // Moves past `n` bytes.
  void skip(size_t n) { take(n); }
  // The bytes up to the next NUL, which is passed over; fails when there is none.
  std::string_view c_string() {
    if (failed_) return {};
    for (size_t i = offset_; i < bytes_.size(); ++i) {
      if (bytes_[i] == 0) {
        std::string_view s(reinterpret_cast<const char*>(bytes_.data() + offset_), i - offset_);
        offset_ = i + 1;
        return s;
      }
    }
    failed_ = true;
    return {};
  }

  bool ok() const { return !failed_; }
  // Where the next read starts (or where the failed read started): evidence offsets.
  size_t offset() const { return offset_; }
  size_t remaining() const { return failed_ ? 0 : bytes_.size() - offset_; }

 private:
  bool take(size_t n) {
    if (failed_ || n > bytes_.size() - offset_) {
      failed_ = true;
      return false;
    }
    offset_ += n;
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t offset_;
  bool failed_;
};

}  // namespace tarnsight
