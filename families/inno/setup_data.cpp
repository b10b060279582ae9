/*
 * Reads the setup data of an Inno Setup installer, going from the loader offset table to the
 * version text, the encryption header of newer data and then two blocks. The first block holds the
 * [Setup] header and the entry lists, the second the file location entries. One reader walks each
 * block in stored order, so a record that takes too many or too few bytes shifts everything after
 * it; a header block read to its exact end is the sign that the layout was right. Failures up to
 * the reading of the first block return a ParseFailure, later ones leave a note beside what could
 * be read.
 */
#include "families/inno/setup_data.h"

#include <fmt/format.h>
#include <zlib.h>

#include "base/byte_cursor.h"
#include "base/code_page.h"
#include "families/inno/block.h"

namespace tarnsight::inno {

namespace {

// Packed versions are compared as plain integers throughout, so the first part must weigh most and
// the fourth least.
constexpr uint32_t v(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return pack_version(a, b, c, d);
}

// The layout to try when the standard ones fail: real 5.5.7 installers exist
// whose records are laid out as 5.6.0, and the compilers of 5.3.10, 5.4.2 and
// 5.5.0 had ".1" releases whose data names the version without the ".1".
std::optional<uint32_t> alternative_layout(uint32_t version) {
  if (version == v(5, 5, 7)) return v(5, 6, 0);
  if (version == v(5, 3, 10) || version == v(5, 4, 2) || version == v(5, 5, 0)) {
    // Sets the fourth part to 1, so 5.3.10 becomes 5.3.10.1.
    return version | 1;
  }
  return std::nullopt;
}

// Setup data 6.5.0 and later: a CRC-32 and this record between the
// identification and the first block.
constexpr uint64_t kEncryptionHeaderSize = 4 + 49;

template <typename T, typename ReadOne>
Expected<void, std::string> read_list(SetupReader& r, std::string_view name, uint32_t count,
                                      std::vector<T>& into, ReadOne read_one) {
  // The count is checked before the first entry is read, and the first entry that fails ends the
  // list. Entries read before it stay in the vector, so a caller must discard the records on
  // failure.
  TRY(check_entry_count(r, name, count));
  for (uint32_t i = 0; i < count; ++i) {
    auto entry = read_one();
    if (!entry) return unexpected(std::move(entry).error());
    into.push_back(std::move(*entry));
  }
  return {};
}

// An [ISSigKeys] entry: the public key's X and Y and its runtime id.
Expected<void, std::string> skip_issig_key(SetupReader& r) {
  for (int i = 0; i < 3; ++i) TRY(read_raw_string(r));
  return {};
}

// The encryption header at `offset`: its CRC-32 checked, the use it names.
Expected<EncryptionUse, std::string> read_encryption_header(const ByteSource& source,
                                                            uint64_t offset) {
  auto bytes = source.read_vec_at(offset, kEncryptionHeaderSize, kEncryptionHeaderSize);
  if (!bytes) return unexpected(fmt::format("encryption header: {}", bytes.error().text()));
  const Bytes& b = *bytes;
  // The checksum fills the first 4 bytes and covers the 49 after it. It is compared before b[4],
  // the first byte of the record proper, is interpreted.
  const uint32_t crc = static_cast<uint32_t>(::crc32(0L, b.data() + 4, kEncryptionHeaderSize - 4));
  if (crc != le_u32_at(b, 0)) {
    return unexpected(fmt::format("encryption header CRC32 mismatch at 0x{:X}", offset));
  }
  switch (b[4]) {
    case 0:
      return EncryptionUse::None;
    case 1:
      return EncryptionUse::Files;
    case 2:
      return EncryptionUse::Full;
    default:
      return unexpected(
          fmt::format("encryption header names an unknown use of encryption ({})", b[4]));
  }
}

// Wizard image lists: large and small, dark ones as well from 6.6.0, and
// the wizard's background image (light and dark) from 6.7.0.
int wizard_image_lists(uint32_t version) {
  if (version >= v(6, 7, 0)) return 6;
  if (version >= v(6, 6, 0)) return 4;
  return 2;
}

// The [Setup] header and the languages. The texts of ANSI data that belong to
// no language are in the first language's code page; the header, read before
// the languages are known, is read again in it when that is not Windows-1252.
Expected<void, std::string> read_header_and_languages(SetupReader& r, uint32_t version,
                                                      Records& out) {
  // May run twice over the same block, so it replaces the header and empties the languages;
  // otherwise the second pass would list each language twice.
  auto read = [&]() -> Expected<void, std::string> {
    SetupHeader header;
    TRY_ASSIGN(header, read_setup_header(r, version, r.unicode));
    out.header = std::move(header);
    out.languages.clear();
    return read_list(r, "language", out.header->language_count, out.languages,
                     [&] { return read_language_entry(r, version, r.unicode); });
  };
  TRY(read());
  // Unicode data needs no code page for its texts, and without a language there is none to take
  // one from.
  if (r.unicode || out.languages.empty()) return {};
  const uint32_t code_page = language_code_page(out.languages.front());
  if (code_page == 1252) return {};
  // Back to the start of the block with the new code page in place, so that the second pass
  // decodes the header texts with it. The lists that follow are then read with that page too.
  r.position = 0;
  r.code_page = code_page;
  out.code_page = code_page;
  return read();
}

// Reads the whole header block in its stored order, which must not be changed. Parts the report
// does not use are still read, because the reader has no other way to reach what comes after them.
// Each count comes from the header, and the first failure ends the read.
Expected<void, std::string> read_records(std::span<const uint8_t> block, uint32_t version,
                                         bool unicode, EncryptionUse encryption,
                                         uint32_t extra_file_flags, Records& out) {
  SetupReader r{block, 0, unicode};
  TRY(read_header_and_languages(r, version, out));
  // From 6.5.0 the use of encryption is named by the separate encryption header, so the value is
  // carried over from there.
  if (version >= v(6, 5, 0)) out.header->encryption_used = encryption != EncryptionUse::None;
  const SetupHeader& h = *out.header;
  TRY(read_list(r, "message", h.message_count, out.custom_messages,
                [&] { return read_custom_message(r, out.languages); }));
  TRY(check_entry_count(r, "permission", h.permission_count));
  for (uint32_t i = 0; i < h.permission_count; ++i) TRY(skip_permission_entry(r));
  TRY(read_list(r, "type", h.type_count, out.types, [&] { return read_type_entry(r, version); }));
  TRY(read_list(r, "component", h.component_count, out.components,
                [&] { return read_component_entry(r, version); }));
  TRY(read_list(r, "task", h.task_count, out.tasks, [&] { return read_task_entry(r, version); }));
  TRY(read_list(r, "directory", h.directory_count, out.directories,
                [&] { return read_directory_entry(r, version); }));
  TRY(check_entry_count(r, "ISSig key", h.issig_key_count));
  for (uint32_t i = 0; i < h.issig_key_count; ++i) TRY(skip_issig_key(r));
  TRY(read_list(r, "file", h.file_count, out.files,
                [&] { return read_file_entry(r, version, extra_file_flags); }));
  TRY(read_list(r, "icon", h.icon_count, out.icons, [&] { return read_icon_entry(r, version); }));
  TRY(read_list(r, "INI", h.ini_entry_count, out.ini_entries,
                [&] { return read_ini_entry(r, version); }));
  TRY(read_list(r, "registry", h.registry_entry_count, out.registry_entries,
                [&] { return read_registry_entry(r, version, unicode); }));
  TRY(read_list(r, "InstallDelete", h.install_delete_count, out.install_deletes,
                [&] { return read_delete_entry(r, version); }));
  TRY(read_list(r, "UninstallDelete", h.uninstall_delete_count, out.uninstall_deletes,
                [&] { return read_delete_entry(r, version); }));
  TRY(read_list(r, "Run", h.run_count, out.run_entries,
                [&] { return read_run_entry(r, version); }));
  TRY(read_list(r, "UninstallRun", h.uninstall_run_count, out.uninstall_run_entries,
                [&] { return read_run_entry(r, version); }));
  // The number of lists depends on the version: 2 for 6.5.0, 4 for 6.6.0 and 6 for 6.7.0. A wrong
  // number would misplace the optional strings below.
  for (int i = 0; i < wizard_image_lists(version); ++i) TRY(skip_wizard_images(r, version));
  // One more string follows for these pairs of compression and version only. Data of version 5.5.0
  // has it with zlib but not with lzma1.
  if (h.compression == "bzip2" || (h.compression == "lzma1" && version == v(4, 1, 5)) ||
      (h.compression == "zlib" && version >= v(4, 2, 6))) {
    TRY(read_raw_string(r));
  }
  // The 7-Zip library, when the setup extracts archives.
  if (!h.seven_zip_library_name.empty()) TRY(read_raw_string(r));
  // Encrypted setups older than 6.4.0 carry a further string, which comes last.
  if (version < v(6, 4, 0) && h.encryption_used) TRY(read_raw_string(r));
  // What is left over tells read_header_block whether this layout fits; zero means that it does.
  out.header_unread_bytes = r.remaining();
  return {};
}

// Assigns only the Records part of SetupData, so the version, loader table and block details
// already stored there are kept.
void take_records(Records&& records, SetupData& out) {
  static_cast<Records&>(out) = std::move(records);
}

// Makes at most 32 bytes printable for an error message, with a dot for each byte outside
// printable ASCII: 49 6E 00 gives "In.".
std::string preview(std::span<const uint8_t> bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 32; ++i) {
    uint8_t b = bytes[i];
    out.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
  }
  return out;
}

SetupBlockInfo block_info(const SetupBlock& block) {
  return {block_compression_name(block.compression), block.data.size(), block.offset,
          block.block_size};
}

// Reads the header and entry lists: the standard layout, then one extra
// [Files] flag bit; then the same two with the alternative layout, if any.
void read_header_block(std::span<const uint8_t> block, SetupData& out) {
  const uint32_t version = out.version.version;
  const bool unicode = out.version.unicode;
  // The first failure of the standard layout is what the note reports; later attempts do not
  // overwrite it.
  std::optional<std::string> kept;
  // A standard reading that succeeded but left bytes over, used when no attempt fits exactly.
  std::optional<Records> candidate;
  // Each attempt fills its own Records, so one that breaks off halfway leaves nothing behind in
  // the result. Only an exact fit is stored, together with the layout and the extra flag bits that
  // gave it.
  auto attempt = [&](uint32_t layout, uint32_t k, bool first_pair) -> bool {
    Records records;
    auto read = read_records(block, layout, unicode, out.encryption, k, records);
    if (!read) {
      if (first_pair && !kept) kept = std::move(read).error();
      return false;
    }
    if (records.header_unread_bytes == 0) {
      take_records(std::move(records), out);
      out.extra_file_flags = k;
      out.layout_version = layout;
      return true;
    }
    if (first_pair) {
      if (!kept)
        kept = fmt::format("{} unread bytes at the end of the header block",
                           records.header_unread_bytes);
      // Only the reading without an extra flag bit may become the candidate, which is why the
      // fallback below sets extra_file_flags to 0.
      if (k == 0) candidate = std::move(records);
    }
    return false;
  };
  // The order matters: the first exact fit wins, and the alternative layout is tried only after
  // both standard attempts.
  if (attempt(version, 0, true) || attempt(version, 1, true)) return;
  if (const auto other = alternative_layout(version)) {
    if (attempt(*other, 0, false) || attempt(*other, 1, false)) return;
  }
  // The note is set even when a candidate is used. If the standard reading leaves 12 bytes, it
  // says "12 unread bytes at the end of the header block" and the records are still kept. Without
  // a candidate the header stays unset, and parse_setup_data stops there.
  out.note = fmt::format("setup-0 layout for {}: {}", out.version.text, kept.value_or(""));
  if (candidate) {
    take_records(std::move(*candidate), out);
    out.extra_file_flags = 0;
  }
}

}  // namespace

// The two names are held as raw bytes until the end, because the language id and code page needed
// to decode them come later in the record.
Read<LanguageEntry> read_language_entry(SetupReader& r, uint32_t version, bool unicode) {
  LanguageEntry e;
  std::span<const uint8_t> name;
  std::span<const uint8_t> language_name;
  TRY_ASSIGN(name, read_raw_string(r));
  TRY_ASSIGN(language_name, read_raw_string(r));
  // This one version differs twice: it has an extra string here and 5 trailing bytes where others
  // from 5.2.3 have 1.
  const bool v5571 = version == v(5, 5, 7, 1);
  if (v5571) TRY(read_raw_string(r));
  // Font names (dialog, title, welcome, copyright; only dialog and welcome
  // from 6.6.0), then the messages data.
  const int fonts = version >= v(6, 6, 0) ? 2 : 4;
  // The extra round is for the messages data: 5 strings before 6.6.0, 3 from then on.
  for (int i = 0; i < fonts + 1; ++i) TRY(read_raw_string(r));
  if (version >= v(4, 0, 1)) {
    for (int i = 0; i < 3; ++i) TRY(read_raw_string(r));
  }
  // The id shrinks from 4 bytes to 2 in 6.6.0; reading the old width would take 2 bytes of the
  // next field.
  if (version >= v(6, 6, 0)) {
    uint16_t id = 0;
    TRY_ASSIGN(id, read_u16(r));
    e.language_id = id;
  } else {
    TRY_ASSIGN(e.language_id, read_u32(r));
  }
  // The code page is stored in ANSI data from 4.2.2 and in Unicode data before 5.3.0. For other
  // data language_code_page derives it from the language id.
  if ((!unicode && version >= v(4, 2, 2)) || (unicode && version < v(5, 3, 0))) {
    TRY_ASSIGN(e.code_page, read_u32(r));
  }
  TRY(read_u32(r));
  if (version < v(4, 1, 0)) TRY(read_u32(r));
  TRY(read_bytes(r, 12));
  if (v5571) {
    TRY(read_bytes(r, 5));
  } else if (version >= v(5, 2, 3)) {
    TRY(read_u8(r));
  }
  const uint32_t code_page = language_code_page(e);
  e.name = decode_setup_text(name, unicode, code_page);
  // From 4.2.2 the language name is decoded as Unicode even in ANSI data, unlike the entry's own
  // name.
  e.language_name = decode_setup_text(language_name, version >= v(4, 2, 2), code_page);
  return e;
}

Read<TypeEntry> read_type_entry(SetupReader& r, uint32_t version) {
  TypeEntry t;
  TRY_ASSIGN(t.name, read_text(r));
  TRY_ASSIGN(t.description, read_text(r));
  if (version >= v(4, 0, 1)) TRY(read_raw_string(r));
  TRY(read_raw_string(r));
  TRY(read_version_range(r));
  uint64_t bits = 0;
  TRY_ASSIGN(bits, read_flag_bits(r, 1));
  t.is_custom = (bits & 1) != 0;
  // Stands for data older than 4.0.3, which has no type byte.
  t.setup_type = "user";
  if (version >= v(4, 0, 3)) {
    uint8_t type = 0;
    TRY_ASSIGN(type, read_u8(r));
    static constexpr std::string_view names[] = {"user", "full (default)", "compact (default)",
                                                 "custom (default)"};
    // Byte 1 gives "full (default)"; a value above 3 gives "unknown" and does not fail the read.
    t.setup_type = type < 4 ? names[type] : "unknown";
  }
  TRY(read_u64(r));
  return t;
}

// A stored code page wins, and 0 counts as not stored. Only the low 16 bits of the id are used for
// the lookup.
uint32_t language_code_page(const LanguageEntry& language) {
  if (language.code_page != 0) return language.code_page;
  return ansi_code_page_of_language(static_cast<uint16_t>(language.language_id));
}

// The languages must have been read before, since the message's language index selects the code
// page for its value.
Read<CustomMessage> read_custom_message(SetupReader& r, std::span<const LanguageEntry> languages) {
  CustomMessage m;
  TRY_ASSIGN(m.name, read_text(r));
  std::span<const uint8_t> value;
  TRY_ASSIGN(value, read_raw_string(r));
  uint32_t language = 0;
  TRY_ASSIGN(language, read_u32(r));
  m.language = static_cast<int32_t>(language);
  // A message for no particular language has an index outside the list: 0xFFFFFFFF is kept as -1
  // and its value is decoded with the reader's own code page.
  const uint32_t code_page =
      language < languages.size() ? language_code_page(languages[language]) : r.code_page;
  m.value = decode_setup_text(value, r.unicode, code_page);
  return m;
}

Expected<void, std::string> skip_permission_entry(SetupReader& r) {
  TRY(read_raw_string(r));
  return {};
}

Expected<SetupData, ParseFailure> parse_setup_data(const ByteSource& source, const PeImage& image) {
  auto table = find_loader_table(source, image);
  // An empty message without a table means that no loader table was found; later failures pass the
  // table along for the fallback report.
  if (!table) return unexpected(ParseFailure{"", std::nullopt});
  auto fail = [&](std::string message) {
    return unexpected(ParseFailure{std::move(message), table});
  };
  if (table->unknown_revision) return fail(unknown_revision_text(*table));
  auto ident = source.read_vec_upto(table->setup0_offset, 64);
  if (!ident) return fail(ident.error().text());
  auto version = parse_setup_version(*ident);
  if (!version) {
    return fail(fmt::format("no recognised setup data version at 0x{:X} (found '{}')",
                            table->setup0_offset, preview(*ident)));
  }
  if (version->version < v(4, 0, 0)) {
    return fail(fmt::format("setup data version {} is older than this reader supports (4.0.0+)",
                            version->text));
  }
  SetupData out;
  out.version = *version;
  out.layout_version = version->version;
  out.loader_table = *table;
  out.setup0_offset = table->setup0_offset;
  // The identification takes 64 bytes. From 6.5.0 the 53 bytes of the encryption header follow, so
  // the first block then starts 117 bytes after setup0_offset.
  uint64_t first_at = out.setup0_offset + 64;
  if (version->version >= v(6, 5, 0)) {
    auto encryption = read_encryption_header(source, first_at);
    if (!encryption) return fail(fmt::format("setup-0 {}", encryption.error()));
    // Full encryption covers the blocks themselves, so reading ends here. With Files only the
    // packed files are encrypted and the records can still be read.
    if (*encryption == EncryptionUse::Full) {
      return fail(std::string(
          "the setup data itself is encrypted (Encryption=full); it can't be read without the "
          "password"));
    }
    out.encryption = *encryption;
    first_at += kEncryptionHeaderSize;
  }
  auto first = read_setup_block(source, first_at, version->version);
  if (!first) return fail(fmt::format("setup-0 header block: {}", first.error()));
  out.header_block = block_info(*first);

  read_header_block(first->data, out);
  // Without a header there is no count for the second block's entries; the note set by
  // read_header_block says why.
  if (!out.header) return out;

  auto second = read_setup_block(source, first->end_offset, version->version);
  // Releases the unpacked first block before the second is parsed. No record may therefore keep a
  // view into it.
  first->data = Bytes();
  if (!second) {
    out.note = fmt::format("setup-0 data block: {}", second.error());
    return out;
  }
  out.data_block = block_info(*second);
  SetupReader r{second->data, 0, version->unicode};
  // Uses the layout that fitted the header block, which can differ from the version the data
  // names; 5.5.7 data may be read as 5.6.0 here.
  auto entries = read_data_entries(r, out.layout_version, out.header->data_entry_count);
  if (!entries) {
    out.note = fmt::format("file location entries: {}", entries.error());
    return out;
  }
  out.data_entries = std::move(entries->entries);
  // Leftover bytes in this block are recorded and do not count as a failure.
  out.data_unread_bytes = entries->unread_bytes;
  return out;
}

}  // namespace tarnsight::inno
