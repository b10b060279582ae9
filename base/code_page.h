// Texts stored in a Windows ANSI code page, read as UTF-8, and the ANSI code
// page Windows gives each language. Installers made by non-Unicode builds
// store their texts in the code page of the language they were made for.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarnsight {

// The ANSI code page Windows uses for a language id (a LANGID): 874, 932,
// 936, 949, 950 or 1250 to 1258; 1252 for a language with none of these
// (Western languages, and those Windows writes only in Unicode) and for an
// id it does not know.
uint16_t ansi_code_page_of_language(uint16_t language_id);

// The bytes, text in the Windows ANSI code page `code_page`, as UTF-8. The
// code pages above are read with their Windows tables; 1252, 0 and every
// other value read as Windows-1252 (decode_windows_1252). Never fails: a
// byte or byte pair the code page does not define becomes U+FFFD.
std::string decode_code_page(std::span<const uint8_t> bytes, uint32_t code_page);

}  // namespace tarnsight
