#include "base/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>

#include "base/text.h"
#include "base/utf16.h"

namespace tarnsight {

namespace {

// Sub-languages written in Cyrillic under a primary language that is mostly
// written in Latin letters.
bool serbo_croatian_cyrillic(uint16_t sub) {
  switch (sub) {
    case 0x03:  // Serbian (Cyrillic, Serbia and Montenegro, former)
    case 0x07:  // Serbian (Cyrillic, Bosnia and Herzegovina)
    case 0x08:  // Bosnian (Cyrillic)
    case 0x0A:  // Serbian (Cyrillic, Serbia)
    case 0x0C:  // Serbian (Cyrillic, Montenegro)
    case 0x19:  // Bosnian (Cyrillic), neutral
    case 0x1B:  // Serbian (Cyrillic), neutral
      return true;
    default:
      return false;
  }
}

// The converter names of the code pages read through ICU; none for the rest.
const char* converter_name(uint32_t code_page) {
  switch (code_page) {
    case 874:
      return "windows-874";
    case 932:
      return "windows-932";
    case 936:
      return "windows-936";
    case 949:
      return "windows-949";
    case 950:
      return "windows-950";
    case 1250:
      return "windows-1250";
    case 1251:
      return "windows-1251";
    case 1253:
      return "windows-1253";
    case 1254:
      return "windows-1254";
    case 1255:
      return "windows-1255";
    case 1256:
      return "windows-1256";
    case 1257:
      return "windows-1257";
    case 1258:
      return "windows-1258";
    default:
      return nullptr;
  }
}

// Writes U+FFFD for a byte sequence the code page leaves undefined, whatever
// substitute the code page's own table would give (some give U+001A).
void replace_undefined(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  static constexpr UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, CloseConverter>;

// One converter per code page and thread, opened when first needed.
UConverter* converter_for(uint32_t code_page, const char* name) {
  static constexpr std::array<uint32_t, 13> kPages = {874,  932,  936,  949,  950,  1250, 1251,
                                                      1253, 1254, 1255, 1256, 1257, 1258};
  thread_local std::array<ConverterPtr, kPages.size()> open;
  size_t slot = 0;
  while (slot < kPages.size() && kPages[slot] != code_page) ++slot;
  if (slot == kPages.size()) return nullptr;
  if (!open[slot]) {
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open(name, &error));
    if (U_FAILURE(error) || !c) return nullptr;
    ucnv_setToUCallBack(c.get(), replace_undefined, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) return nullptr;
    open[slot] = std::move(c);
  }
  ucnv_reset(open[slot].get());
  return open[slot].get();
}

// Texts are strings of an installer, far shorter than this; a longer one is
// read as Windows-1252 rather than in pieces.
constexpr size_t kMaxBytes = 0x3FFFFFFF;

bool is_ascii(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (b >= 0x80) return false;
  }
  return true;
}

}  // namespace

uint16_t ansi_code_page_of_language(uint16_t language_id) {
  const uint16_t primary = language_id & 0x3FF;
  const uint16_t sub = language_id >> 10;
  switch (primary) {
    case 0x04:  // Chinese: Taiwan, Hong Kong, Macao and the Traditional script use Big5
      return sub == 0x01 || sub == 0x03 || sub == 0x05 || sub == 0x1F ? 950 : 936;
    case 0x11:  // Japanese
      return 932;
    case 0x12:  // Korean
      return 949;
    case 0x1E:  // Thai
      return 874;
    case 0x05:  // Czech
    case 0x0E:  // Hungarian
    case 0x15:  // Polish
    case 0x18:  // Romanian
    case 0x1B:  // Slovak
    case 0x1C:  // Albanian
    case 0x24:  // Slovenian
    case 0x42:  // Turkmen
      return 1250;
    case 0x1A:  // Croatian, Serbian and Bosnian
      return serbo_croatian_cyrillic(sub) ? 1251 : 1250;
    case 0x02:  // Bulgarian
    case 0x19:  // Russian
    case 0x22:  // Ukrainian
    case 0x23:  // Belarusian
    case 0x28:  // Tajik
    case 0x2F:  // Macedonian
    case 0x3F:  // Kazakh
    case 0x40:  // Kyrgyz
    case 0x44:  // Tatar
    case 0x6D:  // Bashkir
    case 0x85:  // Sakha
      return 1251;
    case 0x50:  // Mongolian: Cyrillic; the traditional script has no ANSI code page
      return sub == 0x02 ? 1252 : 1251;
    case 0x08:  // Greek
      return 1253;
    case 0x1F:  // Turkish
      return 1254;
    case 0x2C:  // Azerbaijani: Latin, or Cyrillic
      return sub == 0x02 || sub == 0x1D ? 1251 : 1254;
    case 0x43:  // Uzbek: Latin, or Cyrillic
      return sub == 0x02 || sub == 0x1E ? 1251 : 1254;
    case 0x0D:  // Hebrew
      return 1255;
    case 0x01:  // Arabic
    case 0x20:  // Urdu
    case 0x29:  // Persian
    case 0x59:  // Sindhi
    case 0x80:  // Uyghur
    case 0x8C:  // Dari
    case 0x92:  // Central Kurdish
      return 1256;
    case 0x25:  // Estonian
    case 0x26:  // Latvian
    case 0x27:  // Lithuanian
      return 1257;
    case 0x2A:  // Vietnamese
      return 1258;
    default:
      return 1252;
  }
}

std::string decode_code_page(std::span<const uint8_t> bytes, uint32_t code_page) {
  if (is_ascii(bytes)) return std::string(bytes.begin(), bytes.end());
  const char* name = converter_name(code_page);
  if (bytes.size() > kMaxBytes) name = nullptr;
  UConverter* converter = name ? converter_for(code_page, name) : nullptr;
  if (!converter) return decode_windows_1252(bytes);
  // Every byte gives at most one UTF-16 unit in these code pages; the loop
  // only guards against a table that gives more.
  std::u16string units(bytes.size() + 1, u'\0');
  for (;;) {
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()),
                                    reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && static_cast<size_t>(n) >= units.size()) {
      units.assign(static_cast<size_t>(n) + 1, u'\0');
      ucnv_reset(converter);
      continue;
    }
    if (U_FAILURE(error)) return decode_windows_1252(bytes);
    units.resize(static_cast<size_t>(n));
    return utf16_to_utf8(units);
  }
}

}  // namespace tarnsight
