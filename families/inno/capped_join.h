// Texts joined with a separator and cut to a number of characters, built only
// as far as the cut needs, so a list of a million items costs no more than
// one of a few hundred.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tarnsight::inno {

class CappedJoin {
 public:
  CappedJoin(std::string_view separator, size_t max_chars)
      : separator_(separator), max_chars_(max_chars) {}

  void add(std::string_view item) {
    if (full_) return;
    if (!empty_) text_ += separator_;
    text_ += item;
    empty_ = false;
    // A character takes at most four bytes, so past this size the text holds
    // more characters than the cut keeps, and what follows is never shown.
    if (text_.size() > 4 * (max_chars_ + 1)) full_ = true;
  }

  // The joined items through truncate_chars.
  std::string finish() const { return truncate_chars(text_, max_chars_); }

 private:
  std::string_view separator_;
  size_t max_chars_;
  std::string text_;
  bool empty_ = true;
  bool full_ = false;
};

}  // namespace tarnsight::inno
