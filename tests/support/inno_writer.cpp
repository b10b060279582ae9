/*
 * Builds a complete installer image from a FixtureSpec: a PE stub with a loader table, the setup-0
 * part (identification, optional encryption header, header block, data block) and the setup-1
 * chunks. write_inno_installer drives the work: it compresses the chunks first, because the data
 * entries record where they lie, then serialises the records through Out and frames them with
 * setup0_block. Records carry no tags, so a field written for the wrong version shifts everything
 * after it. layout_version, when set, selects the record layout, while version still selects the
 * block framing and the loader table.
 */
#include "support/inno_writer.h"

#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/pe_builder.h"

namespace tarnsight::testing {

std::pair<uint64_t, size_t> inno_flag_bits(std::string_view list, uint32_t version, bool unicode,
                                           const std::vector<std::string>& names);
size_t inno_flag_set_bits(std::string_view list, uint32_t version);

namespace {

// Each part takes one byte with the first one highest, as inno_identification takes them apart, so
// packed versions compare as plain integers: 5.3.10 is above 5.3.9 although its text sorts below
// it.
constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// Code points of a UTF-8 text (the writer's inputs are valid UTF-8).
std::u32string code_points(std::string_view s) {
  // The lead byte gives the length and the top bits, and each following byte adds six more. For E2
  // 82 AC the value goes from 0x2 to 0x82 to 0x20AC. The loop also stops at the end of the text,
  // so a sequence cut short is not read past its end.
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    for (size_t k = 1; k < len && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Writes little-endian units without a terminator or byte order mark. Code points from 0x10000 on
// become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
InnoBytes encode_utf16(std::string_view s) {
  InnoBytes out;
  for (char32_t cp : code_points(s)) {
    auto unit = [&](uint16_t u) {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

// The table covers the bytes 0x80 to 0x9F, and the index of a match plus 0x80 is the byte written,
// so 0x20AC at index 0 becomes 0x80. Other code points below 0x100 are their own byte, and
// whatever has no byte becomes a question mark.
InnoBytes encode_1252(std::string_view s) {
  static constexpr char32_t high[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  InnoBytes out;
  for (char32_t cp : code_points(s)) {
    if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
      out.push_back(static_cast<uint8_t>(cp));
      continue;
    }
    auto it = std::find(std::begin(high), std::end(high), cp);
    out.push_back(it == std::end(high) ? '?' : static_cast<uint8_t>(0x80 + (it - high)));
  }
  return out;
}

// A growing little-endian buffer that the record writers append to in file order. `unicode`
// decides how text() encodes, so it has to be set before the first text is written; wider integers
// are built from narrower ones, low half first.
struct Out {
  InnoBytes b;
  bool unicode = true;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void zeros(size_t n) { b.insert(b.end(), n, 0); }
  void bytes(const InnoBytes& v) { b.insert(b.end(), v.begin(), v.end()); }
  // The 32-bit length counts bytes, not characters: "yes" as UTF-16 has length 6. An empty string
  // is still written, as four zero bytes.
  void raw(const InnoBytes& v) {
    u32(static_cast<uint32_t>(v.size()));
    bytes(v);
  }
  void raw(std::string_view v) { raw(InnoBytes(v.begin(), v.end())); }
  void text(std::string_view s) { raw(unicode ? encode_utf16(s) : encode_1252(s)); }
  // Writes a flag set as a bit field, lowest flag first, rounded up to whole bytes. `extra` widens
  // the set by that many unnamed flags behind the listed ones, and `extra_set` turns on the first
  // of these. The width never falls below what inno_flag_set_bits gives.
  void flags(std::string_view list, uint32_t ver, const std::vector<std::string>& names,
             uint32_t extra = 0, bool extra_set = false) {
    auto [bits, n] = inno_flag_bits(list, ver, unicode, names);
    // Here n is still the list's own flag count, which is the position of the first extra bit, so
    // this has to come before n is raised.
    if (extra_set && extra > 0) bits |= uint64_t{1} << n;
    n = std::max<size_t>(n + extra, inno_flag_set_bits(list, ver));
    size_t count = (n + 7) / 8;
    for (size_t i = 0; i < count; ++i) u8(i < 8 ? static_cast<uint8_t>(bits >> (8 * i)) : 0);
    // A set of three bytes takes up four: 17 to 24 flags are as wide as 25 to 32.
    if (count == 3) u8(0);
  }
  // MinVersion (9x part zero, then NT) and an empty OnlyBelowVersion.
  void version_range(uint8_t nt_major = 0, uint8_t nt_minor = 0, uint16_t nt_build = 0) {
    // The range takes 20 bytes in all. The build comes before the minor and major numbers, so 6.1
    // build 7601 is stored as B1 1D 01 06.
    zeros(4);
    u16(nt_build);
    u8(nt_minor);
    u8(nt_major);
    zeros(2);
    zeros(10);
  }
  // The block of condition texts shared by directories, files, icons, INI entries, registry
  // entries, deletions and programs to run. Its place within each record differs, so every writer
  // calls it at its own point.
  void conditions(const InnoConditions& c, uint32_t ver) {
    text(c.components);
    text(c.tasks);
    if (ver >= V(4, 0, 1)) text(c.languages);
    text(c.check);
    if (ver >= V(4, 1, 0)) {
      text(c.after_install);
      text(c.before_install);
    }
  }
};

uint8_t compression_byte(InnoMethod m, uint32_t ver) {
  if (ver >= V(5, 3, 9)) {
    switch (m) {
      case InnoMethod::Stored:
        return 0;
      case InnoMethod::Zlib:
        return 1;
      case InnoMethod::Bzip2:
        return 2;
      case InnoMethod::Lzma1:
        return 3;
      case InnoMethod::Lzma2:
        return 4;
    }
  }
  if (ver >= V(4, 2, 6)) {
    switch (m) {
      case InnoMethod::Stored:
        return 0;
      case InnoMethod::Zlib:
        return 1;
      case InnoMethod::Bzip2:
        return 2;
      default:
        return 3;
    }
  }
  if (ver >= V(4, 2, 5)) {
    switch (m) {
      case InnoMethod::Stored:
        return 0;
      case InnoMethod::Bzip2:
        return 1;
      default:
        return 2;
    }
  }
  switch (m) {
    case InnoMethod::Bzip2:
      return 1;
    case InnoMethod::Lzma1:
      return 2;
    default:
      return 0;
  }
}

// Writes the single header record: first the texts, then the counts of the records that follow,
// then the fixed-size fields and the options. A reader relies on the counts to split up the rest
// of the block, so their order and version limits have to agree with the loops in
// inno_header_block.
void write_header(Out& o, const FixtureSpec& s, uint32_t ver) {
  const InnoHeaderSpec& h = s.header;
  o.text(h.app_name);
  o.text(h.app_versioned_name);
  o.text(h.app_id);
  o.text(h.app_copyright);
  o.text(h.app_publisher);
  o.text(h.app_publisher_url);
  if (ver >= V(5, 1, 13)) o.text(h.app_support_phone);
  o.text(h.app_support_url);
  o.text(h.app_updates_url);
  o.text(h.app_version);
  o.text(h.default_dir_name);
  o.text(h.default_group_name);
  o.text(h.base_filename);
  // The licence and info texts have two possible places, here or after the other texts. The limits
  // of the two branches complement each other, so one of them runs for any version; the compiled
  // code follows the same pattern.
  if (ver < V(5, 2, 5)) {
    o.raw(h.license_text);
    o.raw(h.info_before);
    o.raw(h.info_after);
  }
  o.text(h.uninstall_files_dir);
  o.text(h.uninstall_display_name);
  o.text(h.uninstall_display_icon);
  o.text(h.app_mutex);
  o.text(h.default_user_info_name);
  o.text(h.default_user_info_org);
  o.text(h.default_user_info_serial);
  if (ver < V(5, 2, 5)) o.raw(s.compiled_code);
  if (ver >= V(4, 2, 4)) {
    o.text(h.app_readme_file);
    o.text(h.app_contact);
    o.text(h.app_comments);
    o.text(h.app_modify_path);
  }
  if (ver >= V(5, 3, 8)) o.text(h.create_uninstall_registry_key);
  if (ver >= V(5, 3, 10)) o.text(h.uninstallable);
  if (ver >= V(5, 5, 0)) o.text(h.close_applications_filter);
  if (ver >= V(5, 5, 6)) o.text(h.setup_mutex);
  if (ver >= V(5, 6, 1)) {
    o.text(h.changes_environment);
    o.text(h.changes_associations);
  }
  if (ver >= V(6, 3, 0)) {
    o.text(h.architectures_allowed);
    o.text(h.architectures_install_in_64bit_mode);
  }
  if (ver >= V(6, 4, 2)) o.text(h.close_applications_filter_excludes);
  if (ver >= V(6, 5, 0)) o.text(h.seven_zip_library_name);
  if (ver >= V(6, 7, 0)) {
    for (int i = 0; i < 5; ++i) o.text("yes");  // the UsePrevious texts
  }
  if (ver >= V(5, 2, 5)) {
    o.raw(h.license_text);
    o.raw(h.info_before);
    o.raw(h.info_after);
  }
  if (ver >= V(5, 2, 1) && ver < V(5, 3, 10)) o.raw(std::string_view());
  if (ver >= V(5, 2, 5)) o.raw(s.compiled_code);
  if (!o.unicode) o.zeros(32);
  o.u32(static_cast<uint32_t>(s.languages.size()));
  if (ver >= V(4, 2, 1)) o.u32(s.messages);
  if (ver >= V(4, 1, 0)) o.u32(static_cast<uint32_t>(s.permissions.size()));
  o.u32(static_cast<uint32_t>(s.types.size()));
  o.u32(static_cast<uint32_t>(s.components.size()));
  o.u32(static_cast<uint32_t>(s.tasks.size()));
  o.u32(static_cast<uint32_t>(s.dirs.size()));
  if (ver >= V(6, 5, 0)) o.u32(s.issig_keys);
  // The override changes only the declared count. inno_header_block still writes every file in the
  // spec, so a test can make the two disagree.
  o.u32(s.file_count_override.value_or(static_cast<uint32_t>(s.files.size())));
  // These are the data entries. They are counted here, but their records go to the separate data
  // block.
  o.u32(static_cast<uint32_t>(s.payloads.size()));
  o.u32(static_cast<uint32_t>(s.icons.size()));
  o.u32(static_cast<uint32_t>(s.ini.size()));
  o.u32(static_cast<uint32_t>(s.registry.size()));
  o.u32(static_cast<uint32_t>(s.install_deletes.size()));
  o.u32(static_cast<uint32_t>(s.uninstall_deletes.size()));
  o.u32(static_cast<uint32_t>(s.run.size()));
  o.u32(static_cast<uint32_t>(s.uninstall_run.size()));
  if (ver >= V(7, 0, 0)) o.u32(0);
  o.version_range(h.min_nt_major, h.min_nt_minor, h.min_nt_build);
  if (ver <= V(6, 4, 0)) o.zeros(8);  // background colours
  if (ver < V(5, 5, 7)) o.zeros(4);   // image background colour
  if (ver < V(5, 0, 4)) o.zeros(4);   // small image background colour
  if (ver >= V(6, 6, 0)) {
    o.u32(100);  // wizard size percentages
    o.u32(100);
    o.u8(2);  // dark style: dynamic
  } else if (ver >= V(6, 0, 0)) {
    o.u8(0);     // wizard style
    o.u32(100);  // wizard size percentages
    o.u32(100);
  }
  if (ver >= V(5, 5, 7)) o.u8(0);  // image alpha format
  // The number of colours is picked from the newest version downwards: 6.7.0 has six, 6.6.0 four,
  // 6.5.2 two and older ones none.
  const size_t colours = ver >= V(6, 7, 0) ? 6 : ver >= V(6, 6, 0) ? 4 : ver >= V(6, 5, 2) ? 2 : 0;
  for (size_t i = 0; i < colours; ++i) o.u32(0x1FFFFFFF);  // image background colours
  if (ver >= V(6, 7, 0)) {
    o.u8(255);  // image and background image opacity
    o.u8(255);
    o.u8(0);  // light control styling
  } else if (ver >= V(6, 6, 1)) {
    o.u8(255);  // image opacity
  }
  // The width of the password fields changes with the version: 4 bytes, then 16 or 24, then 28,
  // then 48. From 6.5.0 on no branch applies, as encryption_header writes a separate structure
  // ahead of the header block.
  if (ver < V(4, 2, 0)) {
    o.zeros(4);  // password CRC-32
  } else if (ver < V(5, 3, 9)) {
    o.zeros(16);  // password MD5
    if (ver >= V(4, 2, 2)) o.zeros(8);
  } else if (ver < V(6, 4, 0)) {
    o.zeros(20 + 8);
  } else if (ver < V(6, 5, 0)) {
    o.zeros(4 + 44);
  }
  o.u64(h.extra_disk_space_required);
  o.u32(h.slices_per_disk);
  if (ver < V(5, 0, 0)) o.u8(0);  // install verbosity
  o.u8(0);                        // uninstall log mode
  if (ver < V(5, 0, 0)) o.u8(0);  // uninstall style
  o.u8(0);                        // dir exists warning
  o.u8(h.privileges);
  if (ver >= V(5, 7, 0)) o.flags("overrides", ver, h.privileges_overrides);
  if (ver >= V(4, 0, 10)) {
    o.u8(0);  // show language dialog
    o.u8(0);  // language detection
  }
  if (ver >= V(4, 1, 5)) o.u8(compression_byte(s.setup1, ver));
  if (ver >= V(5, 1, 0) && ver < V(6, 3, 0)) {
    o.flags("arch", ver, h.architectures_allowed_flags);
    o.flags("arch", ver, h.architectures_64bit_flags);
  }
  if (ver >= V(5, 2, 1) && ver < V(5, 3, 10)) o.zeros(8);  // signed uninstaller sizes
  if (ver >= V(5, 3, 3)) {
    o.u8(h.disable_dir_page);
    o.u8(h.disable_program_group_page);
  }
  // The size is 64 bits wide from 5.5.0 on and 32 bits from 5.3.6 on; below that it is not stored
  // at all.
  if (ver >= V(5, 5, 0)) {
    o.u64(h.uninstall_display_size);
  } else if (ver >= V(5, 3, 6)) {
    o.u32(static_cast<uint32_t>(h.uninstall_display_size));
  }
  if (ver == V(5, 3, 10, 1) || ver == V(5, 4, 2, 1) || ver == V(5, 5, 0, 1)) o.u8(0);
  std::vector<std::string> options = h.options;
  // Versions below 4.1.5 have no compression byte in the header, so bzip2 is announced by an
  // option. The options are copied first because the spec is const.
  if (ver < V(4, 1, 5) && s.setup1 == InnoMethod::Bzip2) options.push_back("BzipUsed");
  o.flags("header", ver, options);
}

void write_language(Out& o, const InnoLanguageSpec& l, uint32_t ver) {
  o.text(l.name);
  // From 4.2.2 on this name is UTF-16 even in a non-Unicode installer, so it cannot go through
  // text(), which follows the `unicode` setting.
  o.raw(ver >= V(4, 2, 2) ? encode_utf16(l.language_name) : encode_1252(l.language_name));
  // This exact version differs twice within a language record: it has one more empty string here,
  // and five bytes instead of one at the end.
  if (ver == V(5, 5, 7, 1)) o.raw(std::string_view());
  if (ver >= V(6, 6, 0)) {
    o.text("Segoe UI");  // dialog and welcome fonts
    o.text("Segoe UI");
  } else {
    // The lengths are given explicitly because the UTF-16 literals contain zero bytes, and a view
    // built from the bare pointer would end at the first one. Six letters make 12 bytes.
    o.raw(std::string_view(o.unicode ? "T\0a\0h\0o\0m\0a\0" : "Tahoma", o.unicode ? 12 : 6));
    o.raw(std::string_view(o.unicode ? "A\0r\0i\0a\0l\0" : "Arial", o.unicode ? 10 : 5));
    o.raw(std::string_view(o.unicode ? "V\0e\0r\0d\0a\0n\0a\0" : "Verdana", o.unicode ? 14 : 7));
    o.raw(std::string_view(o.unicode ? "A\0r\0i\0a\0l\0" : "Arial", o.unicode ? 10 : 5));
  }
  o.raw(std::string_view());  // language data
  if (ver >= V(4, 0, 1)) {
    o.raw(std::string_view());  // licence, info before, info after
    o.raw(std::string_view());
    o.raw(std::string_view());
  }
  if (ver >= V(6, 6, 0)) {
    o.u16(static_cast<uint16_t>(l.language_id));
  } else {
    o.u32(l.language_id);
  }
  // Non-Unicode installers carry a code page from 4.2.2 on, Unicode ones only below 5.3.0. In the
  // remaining cases the field is absent rather than zero.
  if ((!o.unicode && ver >= V(4, 2, 2)) || (o.unicode && ver < V(5, 3, 0))) {
    o.u32(o.unicode ? 0 : 1252);  // code page
  }
  o.u32(8);                        // dialog font size
  if (ver < V(4, 1, 0)) o.u32(0);  // dialog font standard height
  o.u32(12);                       // title font size
  o.u32(12);                       // welcome font size
  o.u32(8);                        // copyright font size
  if (ver == V(5, 5, 7, 1)) {
    o.u32(0);
    o.u8(0);
  } else if (ver >= V(5, 2, 3)) {
    o.u8(0);  // right to left
  }
}

void write_type(Out& o, const InnoTypeSpec& t, uint32_t ver) {
  o.text(t.name);
  o.text(t.description);
  if (ver >= V(4, 0, 1)) o.text("");
  o.text("");
  o.version_range();
  o.u8(t.custom ? 1 : 0);
  if (ver >= V(4, 0, 3)) o.u8(t.setup_type);
  o.u64(0);
}

// A component's or task's level: a byte from 6.7.0.
void level(Out& o, uint32_t value, uint32_t ver) {
  if (ver >= V(6, 7, 0)) {
    o.u8(static_cast<uint8_t>(value));
  } else {
    o.u32(value);
  }
}

// From 7.0.0 files, registry values and programs to run have a byte before
// their flags in place of the 32-bit and 64-bit flags.
void bitness(Out& o, uint32_t ver) {
  if (ver >= V(7, 0, 0)) o.u8(0);
}

// Writes its texts one by one instead of calling conditions(), because a component record has
// types and a check but no task or install-step texts. The languages text is left empty.
void write_component(Out& o, const InnoComponentSpec& c, uint32_t ver) {
  o.text(c.name);
  o.text(c.description);
  o.text(c.types);
  if (ver >= V(4, 0, 1)) o.text("");
  o.text(c.check);
  o.u64(0);
  level(o, c.level, ver);
  o.u8(c.used);
  o.version_range();
  o.flags("component", ver, c.flags);
  o.u64(c.size);
}

void write_task(Out& o, const InnoTaskSpec& t, uint32_t ver) {
  o.text(t.name);
  o.text(t.description);
  o.text(t.group_description);
  o.text(t.components);
  if (ver >= V(4, 0, 1)) o.text("");
  o.text(t.check);
  level(o, t.level, ver);
  o.u8(t.used);
  o.version_range();
  o.flags("task", ver, t.flags);
}

void write_dir(Out& o, const InnoDirSpec& d, uint32_t ver) {
  o.text(d.name);
  o.conditions(d.conditions, ver);
  // From 4.0.11 up to 4.1.0 an empty string stands here. From 4.1.0 on it is gone, and a 16-bit
  // permission follows the version range instead. Registry entries make the same change.
  if (ver >= V(4, 0, 11) && ver < V(4, 1, 0)) o.raw(std::string_view());
  o.u32(d.attributes);
  o.version_range();
  if (ver >= V(4, 1, 0)) o.u16(static_cast<uint16_t>(d.permission));
  o.flags("dir", ver, d.flags);
}

// `extra` comes from the spec's extra_file_flags and is the same for all files, since the width of
// the flag set must not vary between records. Whether the first additional bit is set is decided
// per file by extra_flag.
void write_file(Out& o, const InnoFileSpec& f, uint32_t ver, uint32_t extra) {
  o.text(f.source);
  o.text(f.destination);
  o.text(f.font);
  if (ver >= V(5, 2, 5)) o.text(f.strong_name);
  o.conditions(f.conditions, ver);
  if (ver >= V(6, 5, 0)) {
    for (int i = 0; i < 5; ++i) o.text("");  // excludes, download and archive texts
    o.raw(std::string_view());               // allowed signature keys
    o.zeros(32);                             // SHA-256 to verify against
    o.u8(0);                                 // verification: none
  }
  o.version_range();
  o.u32(f.data_index);
  o.u32(f.attributes);
  o.u64(f.external_size);
  if (ver >= V(4, 1, 0)) o.u16(static_cast<uint16_t>(f.permission));
  bitness(o, ver);
  o.flags("file", ver, f.flags, extra, f.extra_flag);
  o.u8(f.file_type);
}

void write_icon(Out& o, const InnoIconSpec& i, uint32_t ver) {
  o.text(i.name);
  o.text(i.filename);
  o.text(i.parameters);
  o.text(i.working_dir);
  o.text(i.icon_file);
  o.text(i.comment);
  o.conditions(i.conditions, ver);
  if (ver >= V(5, 3, 5)) o.text(i.app_user_model_id);
  if (ver >= V(6, 1, 0)) o.zeros(16);
  o.version_range();
  o.u32(i.icon_index);
  o.u32(i.show_command);
  o.u8(0);  // close on exit
  o.u16(i.hotkey);
  std::vector<std::string> flags = i.flags;
  // From 6.1.0 on the flag is set whatever the test asked for, to go with the 16 bytes written
  // above. The list is a copy, so the spec stays as it was.
  if (ver >= V(6, 1, 0)) flags.push_back("HasAppUserModelToastActivatorCLSID");
  o.flags("icon", ver, flags);
}

void write_ini(Out& o, const InnoIniSpec& e, uint32_t ver) {
  o.text(e.filename);
  o.text(e.section);
  o.text(e.key);
  o.text(e.value);
  o.conditions(e.conditions, ver);
  o.version_range();
  o.flags("ini", ver, e.flags);
}

void write_registry(Out& o, const InnoRegistrySpec& e, uint32_t ver) {
  o.text(e.subkey);
  o.text(e.value_name);
  // The value's data is written as given, with only a length in front. A text value therefore has
  // to be encoded beforehand, for instance with inno_encode_text.
  o.raw(e.data);
  o.conditions(e.conditions, ver);
  if (ver >= V(4, 0, 11) && ver < V(4, 1, 0)) o.raw(std::string_view());
  o.version_range();
  o.u32(e.root);
  if (ver >= V(4, 1, 0)) o.u16(static_cast<uint16_t>(e.permission));
  o.u8(e.type);
  bitness(o, ver);
  o.flags("registry", ver, e.flags);
}

void write_delete(Out& o, const InnoDeleteSpec& d, uint32_t ver) {
  o.text(d.name);
  o.conditions(d.conditions, ver);
  o.version_range();
  o.u8(d.kind);
}

// Serves the programs run at installation and those run at removal alike. The two lists share one
// layout and differ only in their counts and in their place in the block.
void write_run(Out& o, const InnoRunSpec& r, uint32_t ver) {
  o.text(r.filename);
  o.text(r.parameters);
  o.text(r.working_dir);
  o.text(r.run_once_id);
  o.text(r.status_msg);
  if (ver >= V(5, 1, 13)) o.text(r.verb);
  o.text(r.description);
  o.conditions(r.conditions, ver);
  if (ver >= V(7, 0, 0)) o.text("");
  o.version_range();
  o.u32(r.show_command);
  o.u8(r.wait);
  bitness(o, ver);
  o.flags("run", ver, r.flags);
}

// The large and small images; dark ones too from 6.6.0, and the background
// images (none here) from 6.7.0.
void write_wizard_images(Out& o, uint32_t ver) {
  const int lists = ver >= V(6, 7, 0) ? 6 : ver >= V(6, 6, 0) ? 4 : 2;
  for (int i = 0; i < lists; ++i) {
    // Six lists form two groups of three, so indexes 2 and 5 are the background lists. They get a
    // count of zero and no image data, while the others hold one image each.
    const bool background = lists == 6 && i % 3 == 2;
    if (ver >= V(5, 6, 0)) o.u32(background ? 0 : 1);
    if (!background) o.raw(std::string_view("BM-image"));
  }
}

// ---------------------------------------------------------------------------
// Compression and digests

InnoBytes zlib_compress(const InnoBytes& data) {
  // `len` goes in as the capacity of the buffer and comes back as the number of bytes used, which
  // the resize then cuts the buffer to.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  InnoBytes out(len);
  compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(len);
  return out;
}

// Encodes the data as one raw stream and puts the properties in front that a decoder needs, since
// a raw stream does not describe itself. LZMA2 takes one property byte; LZMA1 takes five, a byte
// for lc, lp and pb and then the dictionary size. Any failure of the encoder throws.
InnoBytes lzma_encode(const InnoBytes& data, bool lzma2, uint32_t dict_size) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = dict_size;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  InnoBytes out(data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret ret;
  do {
    ret = lzma_code(&strm, LZMA_FINISH);
    // The buffer is full here, so its old size is the amount written. The output pointer has to be
    // set again because the resize may move the buffer.
    if (ret == LZMA_OK && strm.avail_out == 0) {
      size_t done = out.size();
      out.resize(out.size() * 2);
      strm.next_out = out.data() + done;
      strm.avail_out = out.size() - done;
    }
  } while (ret == LZMA_OK);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma encoding failed");
  out.resize(strm.total_out);
  InnoBytes header;
  if (lzma2) {
    uint8_t prop = 0;
    lzma_properties_encode(&filters[0], &prop);
    header.push_back(prop);
  } else {
    // Encodes the lc, lp and pb chosen above as (pb * 5 + lp) * 9 + lc: (2 * 5 + 0) * 9 + 3 is 93,
    // or 0x5D. Changing one of the options means changing this byte.
    header.push_back(0x5D);
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
  }
  header.insert(header.end(), out.begin(), out.end());
  lzma_end(&strm);
  return header;
}

InnoBytes evp_digest(const EVP_MD* md, const InnoBytes& data) {
  InnoBytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

// Picks the checksum by version: Adler-32 below 4.0.1, CRC-32 below 4.2.0, MD5 below 5.3.9, SHA-1
// below 6.4.0 and SHA-256 from there on. `broken` flips a single bit, so the field keeps its width
// and only the comparison fails. write_pattern_digest has to use the same limits.
void write_digest(Out& o, const InnoBytes& data, uint32_t ver, bool broken) {
  InnoBytes digest;
  if (ver < V(4, 2, 0)) {
    uint32_t v =
        ver < V(4, 0, 1)
            ? static_cast<uint32_t>(adler32(1L, data.data(), static_cast<uInt>(data.size())))
            : static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    if (broken) v ^= 1;
    o.u32(v);
    return;
  }
  if (ver < V(5, 3, 9)) {
    digest = evp_digest(EVP_md5(), data);
  } else if (ver < V(6, 4, 0)) {
    digest = evp_digest(EVP_sha1(), data);
  } else {
    digest = evp_digest(EVP_sha256(), data);
  }
  if (broken) digest[0] ^= 1;
  o.bytes(digest);
}

// A setup-0 block: header, then CRC'd chunks of up to 4,096 bytes.
InnoBytes setup0_block(const InnoBytes& contents, uint32_t ver, bool stored,
                       std::optional<uint64_t> stored_size_override, bool break_header,
                       bool break_chunk) {
  InnoBytes payload;
  if (stored) {
    payload = contents;
  } else if (ver >= V(4, 1, 6)) {
    payload = lzma_encode(contents, false, 1u << 16);
  } else {
    payload = zlib_compress(contents);
  }
  InnoBytes chunks;
  // Each piece is preceded by its own CRC-32, taken over the bytes as stored, that is after
  // compression. A payload of 5,000 bytes becomes pieces of 4,096 and 904 and takes 5,008 bytes.
  for (size_t p = 0; p < payload.size(); p += 4096) {
    size_t n = std::min<size_t>(4096, payload.size() - p);
    uint32_t crc = static_cast<uint32_t>(crc32(0L, payload.data() + p, static_cast<uInt>(n)));
    if (break_chunk && p == 0) crc ^= 1;
    for (int i = 0; i < 4; ++i) chunks.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    chunks.insert(chunks.end(), payload.begin() + p, payload.begin() + p + n);
  }
  Out h;
  // Holds the place of the header's CRC, which can only be computed once the fields behind it are
  // written.
  h.u32(0);
  // From 4.0.9 on the size includes the CRC of each piece, 5,008 in the example above. Below that
  // the header gives the payload without them, 5,000, along with the uncompressed size, and a
  // first field of all ones marks a stored block.
  if (ver >= V(6, 7, 0)) {
    h.u64(stored_size_override.value_or(chunks.size()));
    h.u8(stored ? 0 : 1);
  } else if (ver >= V(4, 0, 9)) {
    h.u32(static_cast<uint32_t>(stored_size_override.value_or(chunks.size())));
    h.u8(stored ? 0 : 1);
  } else {
    if (stored) {
      h.u32(0xFFFFFFFFu);
      h.u32(static_cast<uint32_t>(stored_size_override.value_or(payload.size())));
    } else {
      h.u32(static_cast<uint32_t>(stored_size_override.value_or(payload.size())));
      h.u32(static_cast<uint32_t>(contents.size()));
    }
  }
  // The CRC leaves out its own four bytes. It is taken after a size override has been applied, so
  // a block with a false size still has a matching header CRC unless break_header is set.
  uint32_t crc =
      static_cast<uint32_t>(crc32(0L, h.b.data() + 4, static_cast<uInt>(h.b.size() - 4)));
  if (break_header) crc ^= 1;
  for (int i = 0; i < 4; ++i) h.b[i] = static_cast<uint8_t>(crc >> (8 * i));
  h.bytes(chunks);
  return h.b;
}

// The pattern file's bytes in pieces of at most 1 MiB.
template <typename Take>
void pattern_pieces(uint64_t size, Take&& take) {
  // Each byte depends on its position in the whole file, not in the piece, so the content does not
  // change with the piece size. One buffer is refilled for every piece, so `take` has to use or
  // copy the bytes before it returns. A size of zero makes no call.
  InnoBytes piece;
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - at, 1u << 20));
    piece.resize(n);
    for (size_t i = 0; i < n; ++i) piece[i] = inno_pattern_byte(at + i);
    take(piece);
    at += n;
  }
}

// Compresses the pattern without holding all of it in memory: each piece is fed to the same
// deflate stream, and only the compressed output accumulates.
InnoBytes zlib_compress_pattern(uint64_t size) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflate");
  InnoBytes out(1u << 20);
  auto pump = [&](int flush) {
    int ret;
    do {
      // Keeps at least 64 KiB free before each call so that deflate can go on. The output pointer
      // is worked out anew from total_out because a resize may move the buffer.
      if (z.total_out + 65536 > out.size()) out.resize(out.size() * 2);
      z.next_out = out.data() + z.total_out;
      z.avail_out = static_cast<uInt>(out.size() - z.total_out);
      // A normal call is done when the piece has been consumed. The finishing call has no input
      // left and must repeat until the stream reports its end, or buffered output would be lost.
      ret = deflate(&z, flush);
    } while (z.avail_in > 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
  };
  pattern_pieces(size, [&](InnoBytes& piece) {
    z.next_in = piece.data();
    z.avail_in = static_cast<uInt>(piece.size());
    pump(Z_NO_FLUSH);
  });
  z.avail_in = 0;
  pump(Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

InnoBytes lzma_encode_pattern(uint64_t size, bool lzma2, uint32_t dict_size) {
  lzma_options_lzma opt;
  // The preset affects how the encoder searches for matches. lc, lp and pb are set explicitly
  // below, so the property byte is the same as in lzma_encode.
  lzma_lzma_preset(&opt, 1);
  opt.dict_size = dict_size;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
  InnoBytes out(1u << 20);
  auto pump = [&](lzma_action action) {
    lzma_ret ret;
    do {
      if (strm.total_out + 65536 > out.size()) out.resize(out.size() * 2);
      strm.next_out = out.data() + strm.total_out;
      strm.avail_out = out.size() - strm.total_out;
      ret = lzma_code(&strm, action);
      // The end of the stream is a normal result of the finishing call; any other result than
      // these two is an error.
      if (ret != LZMA_OK && ret != LZMA_STREAM_END)
        throw std::runtime_error("lzma encoding failed");
    } while (strm.avail_in > 0 || (action == LZMA_FINISH && ret != LZMA_STREAM_END));
  };
  pattern_pieces(size, [&](InnoBytes& piece) {
    strm.next_in = piece.data();
    strm.avail_in = piece.size();
    pump(LZMA_RUN);
  });
  pump(LZMA_FINISH);
  out.resize(strm.total_out);
  InnoBytes header;
  if (lzma2) {
    uint8_t prop = 0;
    lzma_properties_encode(&filters[0], &prop);
    header.push_back(prop);
  } else {
    header.push_back(0x5D);
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
  }
  header.insert(header.end(), out.begin(), out.end());
  lzma_end(&strm);
  return header;
}

InnoBytes compress_pattern(uint64_t size, InnoMethod method) {
  switch (method) {
    case InnoMethod::Zlib:
      return zlib_compress_pattern(size);
    case InnoMethod::Lzma1:
      return lzma_encode_pattern(size, false, 1u << 16);
    case InnoMethod::Lzma2:
      return lzma_encode_pattern(size, true, 1u << 16);
    case InnoMethod::Stored:
    case InnoMethod::Bzip2:
      break;
  }
  InnoBytes all;
  pattern_pieces(size,
                 [&](InnoBytes& piece) { all.insert(all.end(), piece.begin(), piece.end()); });
  return all;
}

// write_digest for a pattern file, taken piece by piece.
void write_pattern_digest(Out& o, uint64_t size, uint32_t ver, bool broken) {
  if (ver < V(4, 2, 0)) {
    // The running checksum starts at 1 for Adler-32 and at 0 for CRC-32. Passing it back in with
    // each piece gives the same value as one call over the whole data.
    uint32_t v = ver < V(4, 0, 1) ? 1u : 0u;
    pattern_pieces(size, [&](InnoBytes& piece) {
      const uInt n = static_cast<uInt>(piece.size());
      v = ver < V(4, 0, 1) ? static_cast<uint32_t>(adler32(v, piece.data(), n))
                           : static_cast<uint32_t>(crc32(v, piece.data(), n));
    });
    if (broken) v ^= 1;
    o.u32(v);
    return;
  }
  const EVP_MD* md = ver < V(5, 3, 9) ? EVP_md5() : ver < V(6, 4, 0) ? EVP_sha1() : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  // The context carries the digest's state from piece to piece, so the result equals a digest of
  // the whole file.
  pattern_pieces(size,
                 [&](InnoBytes& piece) { EVP_DigestUpdate(ctx, piece.data(), piece.size()); });
  InnoBytes digest(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest.data(), &len);
  EVP_MD_CTX_free(ctx);
  digest.resize(len);
  if (broken) digest[0] ^= 1;
  o.bytes(digest);
}

InnoBytes compress_chunk(const InnoBytes& data, InnoMethod method) {
  switch (method) {
    case InnoMethod::Zlib:
      return zlib_compress(data);
    case InnoMethod::Lzma1:
      return lzma_encode(data, false, 1u << 16);
    case InnoMethod::Lzma2:
      return lzma_encode(data, true, 1u << 16);
    case InnoMethod::Stored:
    case InnoMethod::Bzip2:
      return data;
  }
  return data;
}

bool has(const std::vector<std::string>& names, std::string_view n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// Revision 2 of the last signature (6.5.0 and later): sizes and offsets in 64 bits.
InnoBytes loader_table_64(uint32_t revision, uint64_t total, uint64_t setup0, uint64_t setup1,
                          bool break_crc) {
  Out t;
  t.bytes({'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A});
  t.u32(revision);
  t.u64(total);
  t.u64(0);  // the setup program: offset, size, CRC
  t.u32(0);
  t.u32(0);
  t.u64(setup0);
  t.u64(setup1);
  t.u32(0);
  // Covers the 60 bytes written so far, signature included, and brings the table to 64 bytes.
  uint32_t crc = static_cast<uint32_t>(crc32(0L, t.b.data(), static_cast<uInt>(t.b.size())));
  if (break_crc) crc ^= 1;
  t.u32(crc);
  return t.b;
}

InnoBytes loader_table(uint32_t ver, std::optional<uint32_t> revision, uint64_t total,
                       uint64_t setup0, uint64_t setup1, bool break_crc) {
  // An explicit revision other than 1 selects the 64-bit layout for an older version too. From
  // 6.5.0 on that layout is used in any case, with revision 2 unless the spec names another.
  if (ver >= V(6, 5, 0) || (revision && *revision != 1)) {
    return loader_table_64(revision.value_or(2), total, setup0, setup1, break_crc);
  }
  Out t;
  // The place of the setup-0 offset within the table. The gap between the signature and this field
  // is filled with zeros, 16 bytes of them in the last layout, where signature and revision take
  // the first 16.
  size_t setup0_at;
  if (ver < V(4, 0, 3)) {
    t.bytes({'r', 'D', 'l', 'P', 't', 'S', '0', '4', 0x87, 0x65, 0x56, 0x78});
    setup0_at = 32;
  } else if (ver < V(4, 0, 10)) {
    t.bytes({'r', 'D', 'l', 'P', 't', 'S', '0', '5', 0x87, 0x65, 0x56, 0x78});
    setup0_at = 32;
  } else if (ver < V(4, 1, 6)) {
    t.bytes({'r', 'D', 'l', 'P', 't', 'S', '0', '6', 0x87, 0x65, 0x56, 0x78});
    setup0_at = 32;
  } else if (ver < V(5, 1, 5)) {
    t.bytes({'r', 'D', 'l', 'P', 't', 'S', '0', '7', 0x87, 0x65, 0x56, 0x78});
    setup0_at = 28;
  } else {
    t.bytes({'r', 'D', 'l', 'P', 't', 'S', 0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A});
    t.u32(1);  // revision
    setup0_at = 32;
  }
  t.zeros(setup0_at - t.b.size());
  t.u32(static_cast<uint32_t>(setup0));
  t.u32(static_cast<uint32_t>(setup1));
  // Tables below 4.0.10 end without a CRC, so break_crc has no effect on them.
  if (ver >= V(4, 0, 10)) {
    uint32_t crc = static_cast<uint32_t>(crc32(0L, t.b.data(), static_cast<uInt>(t.b.size())));
    if (break_crc) crc ^= 1;
    t.u32(crc);
  }
  return t.b;
}

// 6.5.0 and later: a CRC-32, then how files are encrypted (none, files,
// full), the key derivation's salt and iterations, a nonce and a password test.
InnoBytes encryption_header(const FixtureSpec& s, uint32_t ver) {
  if (ver < V(6, 5, 0)) return {};
  Out e;
  e.u32(0);
  // An explicit value in the spec wins; otherwise the header option decides between 0 and 1. From
  // 6.5.0 on the structure is written even when nothing is encrypted.
  e.u8(s.encryption_use.value_or(has(s.header.options, "EncryptionUsed") ? 1 : 0));
  e.zeros(16);
  e.u32(220000);
  e.zeros(24 + 4);
  // Covers the 49 bytes behind the CRC field of a structure of 53.
  uint32_t crc =
      static_cast<uint32_t>(crc32(0L, e.b.data() + 4, static_cast<uInt>(e.b.size() - 4)));
  if (s.break_encryption_header_crc) crc ^= 1;
  for (int i = 0; i < 4; ++i) e.b[i] = static_cast<uint8_t>(crc >> (8 * i));
  return e.b;
}

// Gives the offset of the first match, or the size of `hay` when there is none.
size_t find_bytes(const InnoBytes& hay, const InnoBytes& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return static_cast<size_t>(it - hay.begin());
}

}  // namespace

InnoBytes inno_encode_text(std::string_view text, bool unicode) {
  return unicode ? encode_utf16(text) : encode_1252(text);
}

// Gives texts such as "Inno Setup Setup Data (5.5.7) (u)". The fourth part appears only when it is
// not zero, and the Unicode mark is left off from 6.3.0 on.
std::string inno_identification(uint32_t version, bool unicode) {
  std::string text = "Inno Setup Setup Data (" + std::to_string(version >> 24) + "." +
                     std::to_string((version >> 16) & 0xFF) + "." +
                     std::to_string((version >> 8) & 0xFF);
  if (version & 0xFF) text += "." + std::to_string(version & 0xFF);
  text += ")";
  if (unicode && version < V(6, 3, 0)) text += " (u)";
  return text;
}

InnoBytes inno_header_block(const FixtureSpec& s) {
  // Contents supplied by a test replace everything below, the tail included.
  if (s.header_block_contents) return *s.header_block_contents;
  const uint32_t ver = s.layout_version.value_or(s.version);
  Out o;
  o.unicode = s.unicode;
  write_header(o, s, ver);
  // The records follow in the order in which write_header stored their counts. For messages,
  // permissions and signature keys the version test is repeated, so none is written where its
  // count was left out.
  for (const auto& l : s.languages) write_language(o, l, ver);
  for (uint32_t i = 0; ver >= V(4, 2, 1) && i < s.messages; ++i) {
    o.text("Message" + std::to_string(i));
    o.text("Text");
    o.u32(0xFFFFFFFFu);
  }
  if (ver >= V(4, 1, 0)) {
    for (const auto& p : s.permissions) o.raw(p);
  }
  for (const auto& t : s.types) write_type(o, t, ver);
  for (const auto& c : s.components) write_component(o, c, ver);
  for (const auto& t : s.tasks) write_task(o, t, ver);
  for (const auto& d : s.dirs) write_dir(o, d, ver);
  for (uint32_t i = 0; ver >= V(6, 5, 0) && i < s.issig_keys; ++i) {
    o.text("0123456789abcdef");  // public X, public Y, runtime id
    o.text("fedcba9876543210");
    o.text("");
  }
  for (const auto& f : s.files) write_file(o, f, ver, s.extra_file_flags);
  for (const auto& i : s.icons) write_icon(o, i, ver);
  for (const auto& e : s.ini) write_ini(o, e, ver);
  for (const auto& e : s.registry) write_registry(o, e, ver);
  for (const auto& d : s.install_deletes) write_delete(o, d, ver);
  for (const auto& d : s.uninstall_deletes) write_delete(o, d, ver);
  for (const auto& r : s.run) write_run(o, r, ver);
  for (const auto& r : s.uninstall_run) write_run(o, r, ver);
  write_wizard_images(o, ver);
  const InnoMethod m = s.setup1;
  // A decompression library is included for bzip2 in any version, for LZMA1 only in 4.1.5 and for
  // zlib from 4.2.6 on. The optional parts after the images have no count or marker, so a reader
  // has to apply the same conditions.
  if (m == InnoMethod::Bzip2 || (m == InnoMethod::Lzma1 && ver == V(4, 1, 5)) ||
      (m == InnoMethod::Zlib && ver >= V(4, 2, 6))) {
    o.raw(std::string_view("MZ-decompressor"));
  }
  if (ver >= V(6, 5, 0) && !s.header.seven_zip_library_name.empty()) {
    o.raw(std::string_view("MZ-7-zip"));
  }
  if (ver < V(6, 4, 0) && has(s.header.options, "EncryptionUsed") && ver >= V(4, 2, 2)) {
    o.raw(std::string_view("MZ-decryptor"));
  }
  o.bytes(s.header_block_tail);
  return o.b;
}

// Adds the offset of the following instruction to the operand of each E8 or E9, the x86 call and
// jump opcodes, which turns a relative target into a position in the file. The length stays the
// same, and the opcodes are recognised by their byte alone.
InnoBytes inno_call_filter(const InnoBytes& original, uint32_t version) {
  InnoBytes b = original;
  const size_t n = b.size();
  if (version < V(5, 2, 0)) {
    for (size_t i = 0; i < n;) {
      if (b[i] != 0xE8 && b[i] != 0xE9) {
        ++i;
        continue;
      }
      uint32_t op = 0;
      // An operand cut off by the end of the data is filled up with zero bits, and only the bytes
      // that exist are written back. At offset 16 an operand of 0x10 becomes 0x10 + 21 = 0x25.
      for (size_t k = 0; k < 4 && i + 1 + k < n; ++k) op |= uint32_t{b[i + 1 + k]} << (8 * k);
      op += static_cast<uint32_t>(i + 5);
      for (size_t k = 0; k < 4 && i + 1 + k < n; ++k)
        b[i + 1 + k] = static_cast<uint8_t>(op >> (8 * k));
      i += 5;
    }
    return b;
  }
  for (size_t i = 0; i + 5 <= n;) {
    // An instruction must lie wholly within one 64 KiB block. At offset 65,531 its five bytes just
    // fit; from 65,532 on the operand would run into the next block, so the opcode is passed over.
    if (i % 65536 >= 65532 || (b[i] != 0xE8 && b[i] != 0xE9)) {
      ++i;
      continue;
    }
    // Only operands with a top byte of 00 or FF, meaning short distances forwards or backwards,
    // are changed, and the sum is kept to 24 bits.
    if (b[i + 4] == 0x00 || b[i + 4] == 0xFF) {
      uint32_t orig = uint32_t{b[i + 1]} | (uint32_t{b[i + 2]} << 8) | (uint32_t{b[i + 3]} << 16);
      uint32_t rel = (orig + static_cast<uint32_t>(i + 5)) & 0xFFFFFF;
      b[i + 1] = static_cast<uint8_t>(rel);
      b[i + 2] = static_cast<uint8_t>(rel >> 8);
      b[i + 3] = static_cast<uint8_t>(rel >> 16);
      // From 5.3.9 on the top byte is inverted when bit 23 of the original operand is set. At
      // offset 0x100 the operand F0 FF FF FF (minus 16) gives 0xFFFFF0 + 0x105, cut to 0x0000F5,
      // and is stored as F5 00 00 00.
      if (version >= V(5, 3, 9) && (orig & 0x800000)) b[i + 4] = static_cast<uint8_t>(~b[i + 4]);
    }
    // Skips the operand whether or not it was changed, so an E8 inside it is not taken for an
    // opcode.
    i += 5;
  }
  return b;
}

InnoFixture write_inno_installer(const FixtureSpec& s) {
  const uint32_t ver = s.layout_version.value_or(s.version);
  const bool compressed = s.setup1 != InnoMethod::Stored;

  // Setup-1 chunks first: the data entries record where they lie.
  struct Placed {
    uint64_t chunk_offset;
    uint64_t file_offset;
    uint64_t chunk_size;
  };
  std::vector<Placed> placed;
  InnoBytes setup1;
  std::vector<InnoChunkLayout> chunks;
  // Appends one chunk, signature first, and returns its offset within setup 1 and its size without
  // the signature. `chunks` stays empty until the end of the first call, which is how the two
  // alterations for tests reach the first chunk only.
  auto add_stream = [&](InnoBytes stream) {
    if (s.chunk_props_override && chunks.empty() && !stream.empty()) {
      stream[0] = *s.chunk_props_override;
    }
    uint32_t at = static_cast<uint32_t>(setup1.size());
    setup1.insert(setup1.end(), {'z', 'l', 'b', 0x1A});
    if (s.break_chunk_signature && chunks.empty()) setup1[at] = 'Z';
    setup1.insert(setup1.end(), stream.begin(), stream.end());
    chunks.push_back({at, stream.size()});
    return std::pair<uint32_t, uint64_t>(at, stream.size());
  };
  auto add_chunk = [&](const InnoBytes& contents) {
    return add_stream(compress_chunk(contents, s.setup1));
  };
  std::vector<InnoBytes> stored_bytes;
  for (const auto& p : s.payloads) {
    // The filter is applied before compression, and only to payloads that carry the flag. The
    // digest in the data entry is taken over the original bytes, so it matches once a reader has
    // undone the filter.
    stored_bytes.push_back(has(p.flags, "CallInstructionOptimized") && ver >= V(4, 1, 8)
                               ? inno_call_filter(p.bytes, ver)
                               : p.bytes);
  }
  // All payloads share one chunk, so their entries repeat its offset and size and differ only in
  // the file offset: payloads of 100 and 50 bytes lie at 0 and 100.
  if (s.solid && !s.payloads.empty()) {
    InnoBytes all;
    std::vector<uint64_t> offsets;
    for (const auto& b : stored_bytes) {
      offsets.push_back(all.size());
      all.insert(all.end(), b.begin(), b.end());
    }
    auto [at, size] = add_chunk(all);
    for (uint64_t off : offsets) placed.push_back({at, off, size});
  } else {
    for (size_t i = 0; i < stored_bytes.size(); ++i) {
      const uint64_t pattern = s.payloads[i].pattern_size;
      auto [at, size] =
          pattern ? add_stream(compress_pattern(pattern, s.setup1)) : add_chunk(stored_bytes[i]);
      placed.push_back({at, 0, size});
    }
  }

  // The data block.
  InnoBytes data_contents;
  if (s.data_block_contents) {
    data_contents = *s.data_block_contents;
  } else {
    Out o;
    o.unicode = s.unicode;
    for (size_t i = 0; i < s.payloads.size(); ++i) {
      const auto& p = s.payloads[i];
      o.u32(0);
      o.u32(0);
      if (ver >= V(6, 5, 2)) {
        o.u64(placed[i].chunk_offset);
      } else {
        o.u32(static_cast<uint32_t>(placed[i].chunk_offset));
      }
      if (ver >= V(4, 0, 1)) o.u64(placed[i].file_offset);
      const uint64_t size = p.pattern_size ? p.pattern_size : p.bytes.size();
      // Only the first entry can claim a false size; its chunk and digest still belong to the real
      // content.
      o.u64(i == 0 && s.huge_file_size ? *s.huge_file_size : size);
      o.u64(placed[i].chunk_size);
      if (p.pattern_size) {
        write_pattern_digest(o, p.pattern_size, ver, s.break_file_digest && i == 0);
      } else {
        write_digest(o, p.bytes, ver, s.break_file_digest && i == 0);
      }
      o.u64(p.timestamp);
      // The high half goes first here, unlike the other 64-bit values, which u64 writes low half
      // first.
      o.u32(static_cast<uint32_t>(p.file_version >> 32));
      o.u32(static_cast<uint32_t>(p.file_version));
      std::vector<std::string> flags = p.flags;
      if (compressed && s.setup1 != InnoMethod::Stored) flags.push_back("ChunkCompressed");
      o.flags("data", ver, flags);
      if (ver >= V(6, 3, 0) && ver < V(6, 4, 3)) o.u8(0);  // sign mode
    }
    data_contents = o.b;
  }

  // Framing follows s.version while the contents follow `ver`, so a test can put the records of
  // one version behind the identification of another.
  InnoBytes header_block =
      setup0_block(inno_header_block(s), s.version, s.setup0_stored, s.header_block_stored_size,
                   s.break_header_block_crc, false);
  InnoBytes data_block = setup0_block(data_contents, s.version, s.setup0_stored, std::nullopt,
                                      false, s.break_data_block_chunk_crc);
  std::string ident = s.version_text.value_or(inno_identification(s.version, s.unicode));
  InnoBytes setup0(64, 0);
  // The identification takes exactly 64 bytes: a shorter text is padded with zeros and a longer
  // one is cut. The layout offsets below rely on this.
  std::copy_n(ident.begin(), std::min<size_t>(ident.size(), 64), setup0.begin());
  const InnoBytes encryption = encryption_header(s, ver);
  setup0.insert(setup0.end(), encryption.begin(), encryption.end());
  setup0.insert(setup0.end(), header_block.begin(), header_block.end());
  setup0.insert(setup0.end(), data_block.begin(), data_block.end());

  // The stub and the table: built once to learn the sizes, then for real.
  const bool resource = s.loader != InnoLoader::Pointer;
  const bool pointer = s.loader != InnoLoader::Resource;
  const size_t table_size = loader_table(s.version, s.table_revision, 0, 0, 0, false).size();
  auto build = [&](uint64_t setup0_at, uint64_t setup1_at, uint64_t total) {
    InnoBytes table =
        loader_table(s.version, s.table_revision, total, setup0_at, setup1_at, s.break_table_crc);
    PeSpec pe = resource
                    ? pe_with_resources({ResourceSpec(uint16_t{10}, uint16_t{11111}, 0, table)})
                    : basic_pe();
    return std::pair<InnoBytes, InnoBytes>(build_pe(pe), table);
  };
  // The table's length does not depend on the offsets in it, so this build with zeros has the size
  // of the final one. That size fixes where setup 0 and setup 1 begin, and the second build stores
  // those positions.
  auto [probe_pe, probe_table] = build(0, 0, 0);
  const uint64_t pe_size = probe_pe.size();
  const uint64_t pointer_table_at = pe_size;
  const uint64_t setup0_at = pe_size + (pointer ? table_size : 0);
  const uint64_t setup1_at = setup0_at + setup0.size();
  // With external data the setup-1 bytes are neither counted nor appended, and the table gets an
  // offset of zero for them.
  const uint64_t total = setup1_at + (s.external ? 0 : setup1.size());
  auto [pe, table] = build(setup0_at, s.external ? 0 : setup1_at, total);
  InnoFixture out;
  out.bytes = pe;
  InnoLayout& l = out.layout;
  if (pointer) {
    // Inside the DOS header a marker is followed by the table's offset and the complement of that
    // offset, which lets a reader check the value.
    put_text(out.bytes, 0x30, "Inno");
    put_u32(out.bytes, 0x34, static_cast<uint32_t>(pointer_table_at));
    put_u32(out.bytes, 0x38, ~static_cast<uint32_t>(pointer_table_at));
    out.bytes.insert(out.bytes.end(), table.begin(), table.end());
    l.table_offset = pointer_table_at;
  }
  // Looks the table up by content, because build_pe decides where the resource goes. When both
  // forms are present, this offset replaces the one set above.
  if (resource) l.table_offset = find_bytes(pe, table);
  l.table_size = table.size();
  l.setup0_offset = setup0_at;
  l.encryption_header_offset = encryption.empty() ? 0 : setup0_at + 64;
  l.header_block_offset = setup0_at + 64 + encryption.size();
  l.header_block_size = header_block.size();
  l.data_block_offset = l.header_block_offset + header_block.size();
  l.data_block_size = data_block.size();
  l.setup1_offset = s.external ? 0 : setup1_at;
  // Chunk offsets counted from the start of setup 1 until now; here they become positions in the
  // file.
  for (const auto& c : chunks) l.chunks.push_back({setup1_at + c.offset, c.size});
  out.bytes.insert(out.bytes.end(), setup0.begin(), setup0.end());
  if (!s.external) out.bytes.insert(out.bytes.end(), setup1.begin(), setup1.end());
  return out;
}

}  // namespace tarnsight::testing
