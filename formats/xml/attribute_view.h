// The attributes of an element of the bounded XML tree: (local name, unescaped
// value) pairs in document order, packed into one record of the document's
// storage and read back as string views. A document keeps each of its first
// 4,096 distinct names once, in its name table; a record refers to those by
// number and holds any later name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnsight {

inline constexpr size_t kXmlNameTableLimit = 4096;

// The names a document keeps once; a record's name number n is names[n - 1].
struct XmlNameTable {
  std::vector<std::string_view> names;
};

// One element's record while its tag is read: pairs are added one by one
// (packed at once, so that a tag of millions of attributes costs a few bytes
// for each), then the record is written out whole.
class XmlAttributePacker {
 public:
  void clear();
  // `name_number` is the name's number in the table, 0 when it is not there.
  void add(uint32_t name_number, std::string_view name, std::string_view value);
  size_t count() const { return count_; }
  size_t record_size() const;
  // Writes the record at `out`, which holds record_size() bytes.
  void write_record(uint8_t* out) const;

 private:
  std::string pairs_;
  size_t count_ = 0;
};

// A view of one packed record; valid while its document lives.
class XmlAttributeView {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = XmlAttributeView::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    iterator() = default;
    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    iterator& operator++();
    iterator operator++(int);
    // Iterators of one view differ only in how many pairs they have left.
    bool operator==(const iterator& other) const { return left_ == other.left_; }

   private:
    friend class XmlAttributeView;
    iterator(const XmlNameTable* names, const uint8_t* next, size_t left);
    void load();
    const XmlNameTable* names_ = nullptr;
    const uint8_t* next_ = nullptr;
    size_t left_ = 0;
    value_type current_;
  };

  XmlAttributeView() = default;
  // `record` as XmlAttributePacker wrote it; null for no attributes.
  XmlAttributeView(const XmlNameTable* names, const uint8_t* record)
      : names_(names), record_(record) {}

  iterator begin() const;
  iterator end() const { return iterator(); }
  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  const XmlNameTable* names_ = nullptr;
  const uint8_t* record_ = nullptr;
};

// The value of the first pair whose name equals `name` byte for byte.
std::optional<std::string> attr(const XmlAttributeView& attributes, std::string_view name);

}  // namespace tarnsight
