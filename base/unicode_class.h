// Unicode character classes that several readers share.
#pragma once

namespace tarnsight {

// Alphabetic (the Unicode Alphabetic property) or numeric (general category
// Nd, Nl or No).
bool is_unicode_letter_or_number(char32_t c);

}  // namespace tarnsight
