/*
 * Asks ICU for the Alphabetic property first, which also covers some combining marks, then for the
 * three number categories.
 */
#include "base/unicode_class.h"

#include <unicode/uchar.h>

namespace tarnsight {

bool is_unicode_letter_or_number(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace tarnsight
