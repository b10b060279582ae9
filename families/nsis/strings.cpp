/*
 * Reads strings from the NSIS string table and renders them as text. A stored string is first
 * split into parts: plain text, variables, shell folders and references to language strings.
 * render_into then joins the parts, expanding language strings by decoding and rendering them in
 * turn under limits that cover the whole rendering. Without a RenderContext, variables and folders
 * keep their script names; with one, known folders become display paths. Character width and code
 * values depend on the header, the code page on its language tables.
 */
#include <fmt/format.h>

#include <algorithm>

#include "base/byte_cursor.h"
#include "base/code_page.h"
#include "base/text.h"
#include "base/utf16.h"
#include "families/nsis/header.h"
#include "model/classify.h"

namespace tarnsight::nsis {

namespace {

constexpr size_t kMaxChars = 65536;
// Nesting is cut here because a language string may refer to itself, directly or through others.
constexpr uint64_t kMaxLanguageDepth = 6;
// One rendering expands at most this many language strings and stops expanding
// once its text is this long: a language string may name others many times
// over, which would otherwise grow the text exponentially with the depth.
constexpr uint64_t kMaxLanguageExpansions = 64;
constexpr size_t kMaxExpandedBytes = 262144;

// Indexed by folder code; a null marks a code without a name. Codes for one user and for all users
// can share a name, as 0 and 25 both give DESKTOP, so display_path has to take that choice from
// the context.
constexpr const char* kShellFolders[62] = {"DESKTOP",         "INTERNET",
                                           "SMPROGRAMS",      "CONTROLS",
                                           "PRINTERS",        "DOCUMENTS",
                                           "FAVORITES",       "SMSTARTUP",
                                           "RECENT",          "SENDTO",
                                           "BITBUCKET",       "STARTMENU",
                                           nullptr,           "MUSIC",
                                           "VIDEOS",          nullptr,
                                           "DESKTOP",         "DRIVES",
                                           "NETWORK",         "NETHOOD",
                                           "FONTS",           "TEMPLATES",
                                           "STARTMENU",       "SMPROGRAMS",
                                           "SMSTARTUP",       "DESKTOP",
                                           "APPDATA",         "PRINTHOOD",
                                           "LOCALAPPDATA",    "ALTSTARTUP",
                                           "ALTSTARTUP",      "FAVORITES",
                                           "INTERNET_CACHE",  "COOKIES",
                                           "HISTORY",         "APPDATA",
                                           "WINDIR",          "SYSDIR",
                                           "PROGRAMFILES",    "PICTURES",
                                           "PROFILE",         "SYSTEMX86",
                                           "PROGRAMFILESX86", "COMMONFILES",
                                           "COMMONFILESX86",  "TEMPLATES",
                                           "DOCUMENTS",       "ADMINTOOLS",
                                           "ADMINTOOLS",      "CONNECTIONS",
                                           nullptr,           nullptr,
                                           nullptr,           "MUSIC",
                                           "PICTURES",        "VIDEOS",
                                           "RESOURCES",       "RESOURCES_LOCALIZED",
                                           "COMMONOEMLINKS",  "CDBURN_AREA",
                                           nullptr,           "COMPUTERSNEARME"};

struct Codes {
  uint16_t skip, var, shell, lang;
};

// The members are in the order skip, var, shell, lang. NSIS 3 numbers them downwards, 4 to 1,
// among the control characters; the other styles count up from 252 or 0xE000.
Codes codes_of(StringCodeStyle style) {
  switch (style) {
    case StringCodeStyle::Nsis2:
      return {252, 253, 254, 255};
    case StringCodeStyle::Nsis2Unicode:
      return {0xE000, 0xE001, 0xE002, 0xE003};
    case StringCodeStyle::Nsis3:
      break;
  }
  return {4, 3, 2, 1};
}

// The display path of a shell folder, or none to keep "$NAME".
std::optional<std::string> display_path(std::string_view name, const RenderContext& c) {
  const bool x64 = c.is_64bit;
  if (name == "FONTS") return "C:\\Windows\\Fonts";
  if (name == "WINDIR") return "C:\\Windows";
  // Windows redirects a 32-bit process from System32 to SysWOW64, so the path shown is the one
  // such an installer reaches.
  if (name == "SYSDIR") return x64 ? "C:\\Windows\\System32" : "C:\\Windows\\SysWOW64";
  if (name == "SYSTEMX86") return "C:\\Windows\\SysWOW64";
  if (name == "SENDTO") return "%AppData%\\Microsoft\\Windows\\SendTo";
  if (name == "QUICKLAUNCH") return "%AppData%\\Microsoft\\Internet Explorer\\Quick Launch";
  if (name == "DESKTOP") return desktop_folder(c.all_users);
  if (name == "STARTMENU") return start_menu_folder(c.all_users);
  if (name == "SMPROGRAMS") return start_menu_programs_folder(c.all_users);
  if (name == "SMSTARTUP") return startup_folder(c.all_users);
  if (name == "APPDATA") return c.all_users ? "C:\\ProgramData" : "%AppData%";
  if (name == "LOCALAPPDATA") return "%LocalAppData%";
  if (name == "PROFILE") return "%UserProfile%";
  if (name == "DOCUMENTS") {
    return fmt::format("{}\\Documents", c.all_users ? "C:\\Users\\Public" : "%UserProfile%");
  }
  if (name == "PROGRAMFILES") return x64 ? "C:\\Program Files" : "C:\\Program Files (x86)";
  if (name == "PROGRAMFILES32" || name == "PROGRAMFILESX86") return "C:\\Program Files (x86)";
  if (name == "PROGRAMFILES64") return "C:\\Program Files";
  if (name == "COMMONFILES") {
    return x64 ? "C:\\Program Files\\Common Files" : "C:\\Program Files (x86)\\Common Files";
  }
  if (name == "COMMONFILES32" || name == "COMMONFILESX86") {
    return "C:\\Program Files (x86)\\Common Files";
  }
  if (name == "COMMONFILES64") return "C:\\Program Files\\Common Files";
  return std::nullopt;
}

// With the top bit of the first byte set, the folder comes from a name in the string table: 0xC1
// means offset 1 (low six bits) and the 64-bit form (0x40), so ProgramFilesDir there gives
// PROGRAMFILES64. Otherwise both bytes are tried in turn as folder codes, and two unnamed ones
// such as 12 and 15 stay visible as _SHELL_0C0F.
std::string shell_name(const NsisHeader& h, uint8_t a, uint8_t b) {
  if (a & 0x80) {
    std::string text;
    // Text parts alone are joined. Rendering the string in full could lead back here if it held a
    // shell code itself.
    for (const StringPart& p : decode_nsis_string(h, a & 0x3F)) {
      if (p.kind == StringPart::Kind::Text) text += p.text;
    }
    const char* suffix = (a & 0x40) ? "64" : "";
    if (text == "ProgramFilesDir") return fmt::format("PROGRAMFILES{}", suffix);
    if (text == "CommonFilesDir") return fmt::format("COMMONFILES{}", suffix);
    return fmt::format("_SHELL_REG({})", text);
  }
  if (auto n = shell_folder_name(a)) return std::string(*n);
  if (auto n = shell_folder_name(b)) return std::string(*n);
  return fmt::format("_SHELL_{:02X}{:02X}", a, b);
}

// The characters of the string at `position` (in bytes) of the string table,
// up to its terminating zero or the character cap.
struct StoredString {
  std::span<const uint8_t> rest;  // from the string's start to the table's end
  size_t count = 0;               // characters before the zero
};

// The position must already be within the table; both callers check it first. A string without a
// zero ends with the table or at the cap, and in UTF-16 an odd last byte is ignored.
StoredString stored_string(const NsisHeader& h, std::span<const uint8_t> table, uint64_t position) {
  StoredString s;
  s.rest = table.subspan(static_cast<size_t>(position));
  const size_t available = std::min<size_t>(s.rest.size() / (h.utf16 ? 2 : 1), kMaxChars);
  const uint8_t* b = s.rest.data();
  if (h.utf16) {
    while (s.count < available && (b[2 * s.count] | b[2 * s.count + 1]) != 0) s.count++;
  } else {
    while (s.count < available && b[s.count] != 0) s.count++;
  }
  return s;
}

// The string at `offset` when it is plain ASCII text without codes, which
// reads the same in every code page; none otherwise.
std::optional<std::string> plain_ascii_string(const NsisHeader& h, int32_t offset) {
  if (offset < 0) return std::nullopt;
  std::span<const uint8_t> table = h.string_table();
  const uint64_t position = uint64_t(offset) * (h.utf16 ? 2 : 1);
  if (position >= table.size()) return std::nullopt;
  const StoredString stored = stored_string(h, table, position);
  const uint8_t* b = stored.rest.data();
  // Units from `low` to 0x7F are plain: the NSIS 3 codes are 1 to 4, the
  // others lie above 0x7F.
  const unsigned low = h.string_style == StringCodeStyle::Nsis3 ? 5 : 1;
  std::string out(stored.count, '\0');
  for (size_t i = 0; i < stored.count; i++) {
    const unsigned u = h.utf16 ? unsigned{b[2 * i]} | (unsigned{b[2 * i + 1]} << 8) : b[i];
    // One unsigned comparison tests both ends of the range. For NSIS 3, low is 5 and the limit
    // 0x7B: 0x41 gives 0x3C and passes, 0x80 gives 0x7B and fails, and code 3 wraps to a huge
    // number and fails too.
    if (u - low >= 0x80 - low) return std::nullopt;
    out[i] = static_cast<char>(u);
  }
  return out;
}

// The string at `offset`, its ANSI characters read in `code_page`.
std::vector<StringPart> decode_in_code_page(const NsisHeader& h, int32_t offset,
                                            uint16_t code_page) {
  std::vector<StringPart> parts;
  if (auto plain = plain_ascii_string(h, offset)) {
    // An empty string has no parts at all, so callers must not count on a first part.
    if (!plain->empty()) {
      parts.emplace_back();
      parts.back().text = std::move(*plain);
    }
    return parts;
  }
  // A negative offset stands for a whole language string: -1 is id 0 and -5 is id 4.
  if (offset < 0) {
    StringPart p;
    p.kind = StringPart::Kind::Lang;
    p.value = static_cast<uint16_t>(-(int64_t(offset) + 1));
    parts.push_back(p);
    return parts;
  }
  std::span<const uint8_t> table = h.string_table();
  const size_t width = h.utf16 ? 2 : 1;
  const uint64_t position = uint64_t(offset) * width;
  if (position >= table.size()) {
    StringPart p;
    p.text = fmt::format("<bad string 0x{:X}>", offset);
    parts.push_back(p);
    return parts;
  }
  // The characters up to the terminating zero, read in place.
  const StoredString stored = stored_string(h, table, position);
  const std::span<const uint8_t> rest = stored.rest;
  const auto unit_at = [&](size_t i) -> uint16_t {
    return h.utf16 ? static_cast<uint16_t>(rest[2 * i] | (rest[2 * i + 1] << 8)) : rest[i];
  };
  const size_t count = stored.count;
  const Codes codes = codes_of(h.string_style);
  const size_t value_units = h.utf16 ? 1 : 2;
  // The characters of the text part being gathered, decoded together so that
  // a surrogate pair reads as one character.
  // Kept from call to call: most strings are short, and a fresh buffer each
  // time would cost more than the decoding.
  thread_local std::u16string run;
  // The buffer is shared by calls on this thread, so nothing called while a run is being gathered
  // may decode another NSIS string.
  run.clear();
  // Must run before another kind of part is added, or the text would end up behind it. An empty
  // run adds no part.
  auto flush = [&] {
    if (run.empty()) return;
    StringPart p;
    if (h.utf16) {
      const bool ascii = std::all_of(run.begin(), run.end(), [](char16_t u) { return u < 0x80; });
      p.text = ascii ? std::string(run.begin(), run.end()) : utf16_to_utf8(run);
    } else {
      const std::vector<uint8_t> bytes(run.begin(), run.end());
      p.text = decode_code_page(bytes, code_page);
    }
    parts.push_back(std::move(p));
    run.clear();
  };
  for (size_t i = 0; i < count; i++) {
    const uint16_t u = unit_at(i);
    // The unit after a skip code is taken literally, even when it has the value of a code. A skip
    // code at the very end is dropped.
    if (u == codes.skip) {
      if (i + 1 < count) run.push_back(unit_at(++i));
      continue;
    }
    if (u != codes.var && u != codes.shell && u != codes.lang) {
      run.push_back(u);
      continue;
    }
    // A code whose value is cut off ends the decoding, and the text gathered so far is kept. In
    // ANSI with count 5, a code at 3 needs units 4 and 5, and 3 + 2 >= 5 stops it.
    if (i + value_units >= count) break;
    uint8_t a, b;
    if (h.utf16) {
      a = uint8_t(unit_at(i + 1) & 0xFF);
      b = uint8_t(unit_at(i + 1) >> 8);
    } else {
      a = uint8_t(unit_at(i + 1));
      b = uint8_t(unit_at(i + 2));
    }
    i += value_units;
    // The Nsis2Unicode style holds the value in 15 plain bits; the other styles keep 7 bits in
    // each byte, low byte first. There a = 0x81 and b = 0x82 give (2 << 7) | 1 = 257.
    const uint16_t value = h.string_style == StringCodeStyle::Nsis2Unicode
                               ? uint16_t(a | ((b & 0x7F) << 8))
                               : uint16_t(((b & 0x7F) << 7) | (a & 0x7F));
    flush();
    StringPart p;
    // A shell part keeps both raw bytes, since shell_name reads the top bits that are masked off
    // in value.
    if (u == codes.shell) {
      p.kind = StringPart::Kind::Shell;
      p.first = a;
      p.second = b;
    } else {
      p.kind = u == codes.var ? StringPart::Kind::Var : StringPart::Kind::Lang;
      p.value = value;
    }
    parts.push_back(p);
  }
  flush();
  return parts;
}

// The language table whose strings the installer shows: English when it
// carries English, else its first (default) language.
const LanguageTable* shown_language(const NsisHeader& h) {
  if (h.language_tables.empty()) return nullptr;
  for (const LanguageTable& lt : h.language_tables) {
    if (lt.langid == 1033) return &lt;
  }
  return &h.language_tables.front();
}

// Appends to one string for the whole rendering, so the size limit covers nested text as well. The
// depth grows along one branch, while expansions is shared by reference and counts across
// branches; a string that names many others is stopped by the count even at a small depth. A null
// context keeps the script names.
void render_into(std::string& out, const NsisHeader& h, const std::vector<StringPart>& parts,
                 const RenderContext* c, uint64_t depth, uint64_t& expansions) {
  for (const StringPart& p : parts) {
    switch (p.kind) {
      case StringPart::Kind::Text:
        out += p.text;
        break;
      case StringPart::Kind::Var:
        // Numbers 21, 22, 25 and 26 are $INSTDIR, $OUTDIR, $TEMP and $PLUGINSDIR in the table of
        // variable_name, which starts at 20.
        if (c && p.value == 21) {
          out += c->install_dir.value_or("$INSTDIR");
        } else if (c && p.value == 22) {
          out += c->output_dir ? *c->output_dir : c->install_dir.value_or("$OUTDIR");
        } else if (c && p.value == 25) {
          out += "%Temp%";
        } else if (c && p.value == 26) {
          out += "%Temp%\\nsXXXX.tmp";
        } else {
          out += variable_name(p.value);
        }
        break;
      case StringPart::Kind::Lang: {
        std::optional<std::vector<StringPart>> s;
        if (depth < kMaxLanguageDepth && expansions < kMaxLanguageExpansions &&
            out.size() < kMaxExpandedBytes) {
          s = language_string(h, p.value);
        }
        // A resolved but empty string prints nothing and still counts. An id that cannot be
        // resolved, or a limit reached, prints the reference itself.
        if (s) {
          expansions++;
          render_into(out, h, *s, c, depth + 1, expansions);
        } else {
          out += fmt::format("$(LSTR_{})", p.value);
        }
        break;
      }
      case StringPart::Kind::Shell: {
        const std::string name = shell_name(h, p.first, p.second);
        std::optional<std::string> path;
        if (c) path = display_path(name, *c);
        out += path ? *path : "$" + name;
        break;
      }
    }
  }
}

}  // namespace

std::string render_string_parts(const NsisHeader& h, const std::vector<StringPart>& parts,
                                const RenderContext* c, uint64_t depth) {
  std::string out;
  uint64_t expansions = 0;
  render_into(out, h, parts, c, depth, expansions);
  return out;
}

std::string render_nsis_string(const NsisHeader& h, int32_t offset) {
  if (auto plain = plain_ascii_string(h, offset)) return std::move(*plain);
  std::vector<StringPart> parts = decode_nsis_string(h, offset);
  // A plain text renders as itself.
  if (parts.size() == 1 && parts[0].kind == StringPart::Kind::Text) return std::move(parts[0].text);
  return render_string_parts(h, parts, nullptr, 0);
}

// Gives the same text as the form without a counter and also reports how many language strings
// were expanded; the count is reset first, so it covers this string alone.
std::string render_nsis_string(const NsisHeader& h, int32_t offset, uint64_t& expansions) {
  std::string out;
  expansions = 0;
  render_into(out, h, decode_nsis_string(h, offset), nullptr, 0, expansions);
  return out;
}

uint16_t string_code_page(const NsisHeader& h) {
  // makensis writes the language tables in the reverse of the order the
  // script loads them, and the installer falls back to the last one: the
  // first language of the script, its default.
  if (h.language_tables.empty()) return 1252;
  return ansi_code_page_of_language(h.language_tables.back().langid);
}

std::vector<StringPart> decode_nsis_string(const NsisHeader& h, int32_t offset) {
  return decode_in_code_page(h, offset, string_code_page(h));
}

// None means the id cannot be resolved, which prints as a reference; an empty list is a string
// known to be empty, stored as offset 0.
std::optional<std::vector<StringPart>> language_string(const NsisHeader& h, uint16_t id) {
  const LanguageTable* t = shown_language(h);
  if (!t || id >= t->strings.size()) return std::nullopt;
  const int32_t o = t->strings[id];
  if (o == 0) return std::vector<StringPart>{};
  // A negative offset would point to yet another language string and is not followed.
  if (o < 0) return std::nullopt;
  // The text is read in the code page of the table it came from, which may differ from that of
  // string_code_page when there are several languages.
  return decode_in_code_page(h, o, ansi_code_page_of_language(t->langid));
}

// Numbers fall in four ranges: 0 to 9 are $0 to $9, 10 to 19 are $R0 to $R9, 20 to 31 have names,
// and the rest are numbered from 32, so 33 is $_1_.
std::string variable_name(uint16_t n) {
  static constexpr const char* kNamed[] = {"$CMDLINE",  "$INSTDIR",    "$OUTDIR",     "$EXEDIR",
                                           "$LANGUAGE", "$TEMP",       "$PLUGINSDIR", "$EXEPATH",
                                           "$EXEFILE",  "$HWNDPARENT", "$_CLICK",     "$_OUTDIR"};
  if (n < 10) return {'$', static_cast<char>('0' + n)};
  if (n < 20) return {'$', 'R', static_cast<char>('0' + n - 10)};
  if (n < 32) return kNamed[n - 20];
  return fmt::format("$_{}_", n - 32);
}

// The views point to literals, so they stay valid for the caller. An unknown root gives HK?.
std::string_view registry_root_name(uint32_t r) {
  switch (r) {
    case 0:
      return "SHCTX";
    case 0x80000000u:
      return "HKCR";
    case 0x80000001u:
      return "HKCU";
    case 0x80000002u:
      return "HKLM";
    case 0x80000003u:
      return "HKU";
    case 0x80000004u:
      return "HKPD";
    case 0x80000005u:
      return "HKCC";
    case 0x80000006u:
      return "HKDD";
  }
  return "HK?";
}

std::optional<std::string_view> shell_folder_name(uint8_t code) {
  if (code >= 62 || !kShellFolders[code]) return std::nullopt;
  return kShellFolders[code];
}

}  // namespace tarnsight::nsis
