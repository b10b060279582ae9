// Byte tests of the deployment code, on top of base's ASCII case helpers: the
// texts it folds (kind words, registry roots, architecture names) are ASCII.
#pragma once

#include <string_view>

#include "base/case_fold.h"

namespace tarnsight::deploy {

inline bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace tarnsight::deploy
