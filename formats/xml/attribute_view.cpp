#include "formats/xml/attribute_view.h"

#include <cstring>

namespace tarnsight {

// A record is: the count of pairs, then for each pair its name's number (0:
// the name's length and bytes follow) and its value's length and bytes. Every
// number is written in 7-bit groups, lowest first, the high bit marking that
// another group follows.
namespace {

size_t number_size(size_t n) {
  size_t size = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++size;
  }
  return size;
}

uint8_t* put_number(uint8_t* out, size_t n) {
  while (n >= 0x80) {
    *out++ = static_cast<uint8_t>(n | 0x80);
    n >>= 7;
  }
  *out++ = static_cast<uint8_t>(n);
  return out;
}

void append_number(std::string& out, size_t n) {
  uint8_t bytes[10];
  const uint8_t* end = put_number(bytes, n);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
}

void append_text(std::string& out, std::string_view text) {
  append_number(out, text.size());
  out += text;
}

// Records are written by XmlAttributePacker only, so they are read unchecked.
size_t take_number(const uint8_t*& in) {
  size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t b = *in++;
    n |= static_cast<size_t>(b & 0x7F) << shift;
    if (b < 0x80) return n;
  }
}

std::string_view take_text(const uint8_t*& in) {
  const size_t size = take_number(in);
  const std::string_view text(reinterpret_cast<const char*>(in), size);
  in += size;
  return text;
}

}  // namespace

void XmlAttributePacker::clear() {
  // A huge tag's room is not kept for the tags after it.
  if (pairs_.capacity() > 65536) {
    pairs_ = std::string();
  } else {
    pairs_.clear();
  }
  count_ = 0;
}

void XmlAttributePacker::add(uint32_t name_number, std::string_view name, std::string_view value) {
  append_number(pairs_, name_number);
  if (name_number == 0) append_text(pairs_, name);
  append_text(pairs_, value);
  ++count_;
}

size_t XmlAttributePacker::record_size() const { return number_size(count_) + pairs_.size(); }

void XmlAttributePacker::write_record(uint8_t* out) const {
  out = put_number(out, count_);
  std::memcpy(out, pairs_.data(), pairs_.size());
}

XmlAttributeView::iterator::iterator(const XmlNameTable* names, const uint8_t* next, size_t left)
    : names_(names), next_(next), left_(left) {
  load();
}

void XmlAttributeView::iterator::load() {
  if (left_ == 0) return;
  const size_t number = take_number(next_);
  current_.first = number == 0 ? take_text(next_) : names_->names[number - 1];
  current_.second = take_text(next_);
}

XmlAttributeView::iterator& XmlAttributeView::iterator::operator++() {
  --left_;
  load();
  return *this;
}

XmlAttributeView::iterator XmlAttributeView::iterator::operator++(int) {
  iterator before = *this;
  ++*this;
  return before;
}

XmlAttributeView::iterator XmlAttributeView::begin() const {
  if (!record_) return iterator();
  const uint8_t* next = record_;
  const size_t count = take_number(next);
  return iterator(names_, next, count);
}

size_t XmlAttributeView::size() const {
  if (!record_) return 0;
  const uint8_t* next = record_;
  return take_number(next);
}

std::optional<std::string> attr(const XmlAttributeView& attributes, std::string_view name) {
  for (const auto& [k, v] : attributes) {
    if (k == name) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace tarnsight
