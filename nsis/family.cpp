// The NSIS entry of the installer-family registry.
#include "nsis/family.h"

#include <fmt/format.h>

#include <charconv>

#include "model/build.h"
#include "model/pe.h"
#include "model/report.h"
#include "model/text.h"
#include "nsis/archive.h"
#include "nsis/header.h"

namespace tarnsight {

namespace {

using nsis::NsisArchive;

constexpr std::string_view kBranding = "Nullsoft Install System v";

// Covers Unicode white space, not only ASCII, so a no-break space (0xA0) also ends the version
// token.
bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// One code point of valid UTF-8 at `i`, advancing `i`.
uint32_t next_code_point(std::string_view s, size_t& i) {
  const uint8_t b = static_cast<uint8_t>(s[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is taken as a single byte. This keeps the reads
  // below inside `s` and still moves `i` forward, so the loop in version_token ends.
  if (i + n > s.size()) n = 1;
  uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  // Each further byte adds six bits: 0xC2 0xA0 starts as 2 and becomes (2 << 6) | 0x20 = 0xA0.
  for (size_t k = 1; k < n; k++) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

// "v3.08" from the default branding text "Nullsoft Install System v3.08".
std::optional<std::string> version_token(const nsis::NsisHeader& h) {
  auto parts = nsis::language_string(h, 0);
  if (!parts) return std::nullopt;
  const std::string text = nsis::render_string_parts(h, *parts, nullptr, 0);
  const size_t at = text.find(kBranding);
  if (at == std::string::npos) return std::nullopt;
  // Steps back onto the "v" that ends kBranding, so the token keeps it. With the branding at 0,
  // `start` is 24 and the 29-character text "Nullsoft Install System v3.08" gives "v3.08".
  const size_t start = at + kBranding.size() - 1;
  size_t i = start, end = text.size();
  while (i < text.size()) {
    // next_code_point moves `i` past the character it reads, so the position before the call is
    // kept as the token's end.
    const size_t here = i;
    if (is_white_space(next_code_point(text, i))) {
      end = here;
      break;
    }
  }
  return text.substr(start, end - start);
}

std::string_view without_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

Evidence firstheader_evidence(const NsisArchive& a) {
  return evidence_at("NSIS FirstHeader ('NullsoftInst')", a.first.offset, 28);
}

// Goes from the most specific answer to the least. The Nsis2Unicode string style decides by
// itself, before the branding is looked at. Otherwise the version in the branding text is used,
// and when there is none the string style still tells 2.x from 3.x. The token "v3.08" in a UTF-16
// header gives "NSIS 3.08 (Unicode)".
std::string built_with(const nsis::NsisHeader& h) {
  if (h.string_style == nsis::StringCodeStyle::Nsis2Unicode) {
    return "NSIS 2.46 (Unicode, Quorlin build)";
  }
  const char* charset = h.utf16 ? "Unicode" : "ANSI";
  if (auto token = version_token(h)) {
    return fmt::format("NSIS {} ({})", without_leading(*token, 'v'), charset);
  }
  return fmt::format(
      "{} ({})", h.string_style == nsis::StringCodeStyle::Nsis2 ? "NSIS 2.x" : "NSIS 3.x", charset);
}

// Only LZMA has a dictionary size and a filter flag to show; the other methods give just the mode
// and the method's name.
std::string compression_text(const NsisArchive& a) {
  const char* mode = a.compression.solid ? "solid" : "per-file";
  if (a.compression.method == nsis::CompressionMethod::Lzma) {
    return fmt::format("{} LZMA, {} dictionary{}", mode, format_size(a.compression.dictionary_size),
                       a.compression.lzma_flag == 1 ? ", x86 BCJ filter" : "");
  }
  return fmt::format("{} {}", mode, nsis::method_name(a.compression.method));
}

// Decimal digits with an optional leading "+", fitting in 64 bits.
std::optional<uint64_t> parse_entry_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused as well as the empty text.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only digits are left at this point, so what can still fail is a value above
  // 18446744073709551615, which from_chars reports as out of range.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Searches for the FirstHeader from the overlay's start, or from the end of the image when there
// is no overlay. It doesn't open the archive, so nsis_analyze can still use it after opening has
// failed. A failed search and a search that finds nothing both give an empty result.
std::optional<std::string> nsis_probe(const ByteSource& source, const PeImage& image) {
  const uint64_t start = image.overlay.present ? image.overlay.start : image.image_end;
  auto found = nsis::find_first_header(source, start);
  if (!found || !*found) return std::nullopt;
  return fmt::format("NSIS FirstHeader ('NullsoftInst') at 0x{:X}", (*found)->offset);
}

Expected<void, std::string> nsis_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report) {
  auto archive = nsis::open_nsis_archive(source, image);
  if (!archive) {
    // The installer is still named when its header can be found but its archive can't be opened:
    // the report gets the kind without a version, and a note carrying the reason. The error is
    // returned in either case, so a caller may hold a failure together with a report that was
    // filled in.
    if (auto probe = nsis_probe(source, image)) {
      set_installer_kind(report, "nsis", "NSIS installer (Nullsoft Scriptable Install System)",
                         std::nullopt, Certainty::Certain, evidence_from(*probe));
      report_push_note(report,
                       note_with_detail(note_new(NoteLevel::Limit,
                                                 "The NSIS script could not be read, so what "
                                                 "this installer does can't be told"),
                                        archive.error()));
    }
    return unexpected(archive.error());
  }
  const NsisArchive& a = *archive;
  // The lowest flag bit tells an uninstaller from an installer; only the label changes, and the
  // kind stays "nsis".
  const bool uninstaller = (a.first.flags & 1) != 0;
  set_installer_kind(report, "nsis",
                     uninstaller ? "NSIS uninstaller (Nullsoft Scriptable Install System)"
                                 : "NSIS installer (Nullsoft Scriptable Install System)",
                     built_with(a.header), Certainty::Certain, firstheader_evidence(a));
  report_push_fact(
      report, fact_with_evidence("NSIS compression", compression_text(a), firstheader_evidence(a)));
  return {};
}

// Payload ids are "nsis:header", "nsis:file:N" and "nsis:uninstaller:N", where N is a position in
// the header's script entries. The archive is opened again on each call, and the entry's
// parameters then tell where the data lies. An id that doesn't fit the entry it points at is
// refused.
Expected<Bytes, std::string> nsis_extract(const ByteSource& source, const PeImage& image,
                                          std::string_view payload_id, uint64_t limit) {
  auto archive = nsis::open_nsis_archive(source, image);
  if (!archive) return unexpected(archive.error());
  const NsisArchive& a = *archive;
  if (payload_id == "nsis:header") {
    if (a.header.bytes.size() > limit) {
      return unexpected(fmt::format("header is {} bytes (limit {})", a.header.bytes.size(), limit));
    }
    return a.header.bytes;
  }
  // Splits at each colon and keeps empty pieces, so the count below is exact: "nsis:file:12" gives
  // three pieces, "nsis:file:12:" gives four and is refused, and "nsis:file:" gives an empty
  // number that parse_entry_number refuses.
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    const size_t colon = payload_id.find(':', from);
    pieces.push_back(
        payload_id.substr(from, colon == std::string_view::npos ? colon : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (pieces.size() != 3 || pieces[0] != "nsis" ||
      (pieces[1] != "file" && pieces[1] != "uninstaller")) {
    return unexpected(fmt::format("unknown NSIS payload id {}", payload_id));
  }
  auto number = parse_entry_number(pieces[2]);
  if (!number) return unexpected(fmt::format("bad payload id {}", payload_id));
  const auto& entries = a.header.entries;
  // Compared as a 64-bit value before the cast to size_t, so a huge number can't be shortened into
  // a valid position.
  if (*number >= entries.size()) {
    return unexpected(fmt::format("payload {}: no such script entry", payload_id));
  }
  const nsis::ScriptEntry& e = entries[static_cast<size_t>(*number)];
  // The kind named in the id must match the entry's opcode. An "uninstaller" id on a File entry,
  // or the reverse, passes both branches and reaches the refusal at the end.
  if (pieces[1] == "uninstaller" && e.opcode == nsis::op::WriteUninstaller) {
    auto u = nsis::find_uninstaller_data(source, a, e.params[1], e.params[2]);
    if (!u) return unexpected(u.error());
    // The data comes back either as a prebuilt executable or as a plain item; the bytes are moved
    // out of whichever one is held, which saves a copy.
    Bytes bytes = std::visit(
        [](auto& d) -> Bytes {
          if constexpr (std::is_same_v<std::decay_t<decltype(d)>, nsis::PrebuiltUninstaller>) {
            return std::move(d.exe);
          } else {
            return std::move(d.item);
          }
        },
        *u);
    // find_uninstaller_data isn't given the limit, so the size is checked here once the data is in
    // memory. The file branch passes the limit to read_data_item instead.
    if (bytes.size() > limit) {
      return unexpected(fmt::format("extracting {}: item is {} bytes (limit {})", payload_id,
                                    bytes.size(), limit));
    }
    return bytes;
  }
  if (pieces[1] == "file" && e.opcode == nsis::op::File) {
    // The parameter is signed; cast to uint64_t, a negative one such as -1 would become a huge
    // offset.
    if (e.params[2] < 0)
      return unexpected(fmt::format("payload {}: negative data offset", payload_id));
    auto item = nsis::read_data_item(a, source, static_cast<uint64_t>(e.params[2]), limit);
    if (!item) return unexpected(fmt::format("extracting {}: {}", payload_id, item.error().text()));
    return std::move(*item);
  }
  return unexpected(fmt::format("payload {} does not point at a file instruction", payload_id));
}

}  // namespace tarnsight
