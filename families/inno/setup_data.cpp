#include "families/inno/setup_data.h"

#include <fmt/format.h>

#include "families/inno/block.h"

namespace tarnsight::inno {

namespace {

constexpr uint32_t v(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return pack_version(a, b, c, d);
}

// Real 5.5.7 installers exist whose records are laid out as 5.6.0.
constexpr uint32_t kAmbiguous557 = 0x05050700;
constexpr uint32_t kLayout560 = 0x05060000;

struct Records {
  SetupHeader header;
  std::vector<LanguageEntry> languages;
  std::vector<TypeEntry> types;
  std::vector<ComponentEntry> components;
  std::vector<TaskEntry> tasks;
  std::vector<DirectoryEntry> directories;
  std::vector<FileEntry> files;
  std::vector<IconEntry> icons;
  std::vector<IniEntry> ini_entries;
  std::vector<RegistryEntry> registry_entries;
  std::vector<DeleteEntry> install_deletes;
  std::vector<DeleteEntry> uninstall_deletes;
  std::vector<RunEntry> run_entries;
  std::vector<RunEntry> uninstall_run_entries;
  uint64_t unread = 0;
};

template <typename T, typename ReadOne>
Expected<void, std::string> read_list(SetupReader& r, std::string_view name, uint32_t count,
                                      std::vector<T>& into, ReadOne read_one) {
  TRY(check_entry_count(r, name, count));
  for (uint32_t i = 0; i < count; ++i) {
    auto entry = read_one();
    if (!entry) return unexpected(std::move(entry).error());
    into.push_back(std::move(*entry));
  }
  return {};
}

Expected<void, std::string> read_records(std::span<const uint8_t> block, uint32_t version,
                                         bool unicode, uint32_t extra_file_flags, Records& out) {
  SetupReader r{block, 0, unicode};
  TRY_ASSIGN(out.header, read_setup_header(r, version, unicode));
  const SetupHeader& h = out.header;
  TRY(read_list(r, "language", h.language_count, out.languages,
                [&] { return read_language_entry(r, version, unicode); }));
  TRY(check_entry_count(r, "message", h.message_count));
  for (uint32_t i = 0; i < h.message_count; ++i) TRY(skip_message_entry(r));
  TRY(check_entry_count(r, "permission", h.permission_count));
  for (uint32_t i = 0; i < h.permission_count; ++i) TRY(skip_permission_entry(r));
  TRY(read_list(r, "type", h.type_count, out.types, [&] { return read_type_entry(r, version); }));
  TRY(read_list(r, "component", h.component_count, out.components,
                [&] { return read_component_entry(r, version); }));
  TRY(read_list(r, "task", h.task_count, out.tasks, [&] { return read_task_entry(r, version); }));
  TRY(read_list(r, "directory", h.directory_count, out.directories,
                [&] { return read_directory_entry(r, version); }));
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
  TRY(skip_wizard_images(r, version));
  TRY(skip_wizard_images(r, version));
  if (h.compression == "bzip2" || (h.compression == "lzma1" && version == v(4, 1, 5)) ||
      (h.compression == "zlib" && version >= v(4, 2, 6))) {
    TRY(read_raw_string(r));
  }
  if (version < v(6, 4, 0) && h.encryption_used) TRY(read_raw_string(r));
  out.unread = r.remaining();
  return {};
}

void take_records(Records&& records, SetupData& out) {
  out.header = std::move(records.header);
  out.languages = std::move(records.languages);
  out.types = std::move(records.types);
  out.components = std::move(records.components);
  out.tasks = std::move(records.tasks);
  out.directories = std::move(records.directories);
  out.files = std::move(records.files);
  out.icons = std::move(records.icons);
  out.ini_entries = std::move(records.ini_entries);
  out.registry_entries = std::move(records.registry_entries);
  out.install_deletes = std::move(records.install_deletes);
  out.uninstall_deletes = std::move(records.uninstall_deletes);
  out.run_entries = std::move(records.run_entries);
  out.uninstall_run_entries = std::move(records.uninstall_run_entries);
  out.header_unread_bytes = records.unread;
}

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
// [Files] flag bit; for 5.5.7 data the same two with the 5.6.0 layout.
void read_header_block(std::span<const uint8_t> block, SetupData& out) {
  const uint32_t version = out.version.version;
  const bool unicode = out.version.unicode;
  std::optional<std::string> kept;
  std::optional<Records> candidate;
  auto attempt = [&](uint32_t layout, uint32_t k, bool first_pair) -> bool {
    Records records;
    auto read = read_records(block, layout, unicode, k, records);
    if (!read) {
      if (first_pair && !kept) kept = std::move(read).error();
      return false;
    }
    if (records.unread == 0) {
      take_records(std::move(records), out);
      out.extra_file_flags = k;
      out.layout_version = layout;
      return true;
    }
    if (first_pair) {
      if (!kept)
        kept = fmt::format("{} unread bytes at the end of the header block", records.unread);
      if (k == 0) candidate = std::move(records);
    }
    return false;
  };
  if (attempt(version, 0, true) || attempt(version, 1, true)) return;
  if (version == kAmbiguous557 &&
      (attempt(kLayout560, 0, false) || attempt(kLayout560, 1, false))) {
    return;
  }
  out.note = fmt::format("setup-0 layout for {}: {}", out.version.text, kept.value_or(""));
  if (candidate) {
    take_records(std::move(*candidate), out);
    out.extra_file_flags = 0;
  }
}

}  // namespace

Read<LanguageEntry> read_language_entry(SetupReader& r, uint32_t version, bool unicode) {
  LanguageEntry e;
  std::span<const uint8_t> name;
  std::span<const uint8_t> language_name;
  TRY_ASSIGN(name, read_raw_string(r));
  TRY_ASSIGN(language_name, read_raw_string(r));
  const bool v5571 = version == v(5, 5, 7, 1);
  if (v5571) TRY(read_raw_string(r));
  for (int i = 0; i < 5; ++i) TRY(read_raw_string(r));
  if (version >= v(4, 0, 1)) {
    for (int i = 0; i < 3; ++i) TRY(read_raw_string(r));
  }
  TRY_ASSIGN(e.language_id, read_u32(r));
  if ((!unicode && version >= v(4, 2, 2)) || (unicode && version < v(5, 3, 0))) {
    TRY(read_u32(r));
  }
  TRY(read_u32(r));
  if (version < v(4, 1, 0)) TRY(read_u32(r));
  TRY(read_bytes(r, 12));
  if (v5571) {
    TRY(read_bytes(r, 5));
  } else if (version >= v(5, 2, 3)) {
    TRY(read_u8(r));
  }
  e.name = decode_setup_text(name, unicode);
  e.language_name = decode_setup_text(language_name, version >= v(4, 2, 2));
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
  t.setup_type = "user";
  if (version >= v(4, 0, 3)) {
    uint8_t type = 0;
    TRY_ASSIGN(type, read_u8(r));
    static constexpr std::string_view names[] = {"user", "full (default)", "compact (default)",
                                                 "custom (default)"};
    t.setup_type = type < 4 ? names[type] : "unknown";
  }
  TRY(read_u64(r));
  return t;
}

Expected<void, std::string> skip_message_entry(SetupReader& r) {
  TRY(read_raw_string(r));
  TRY(read_raw_string(r));
  TRY(read_u32(r));
  return {};
}

Expected<void, std::string> skip_permission_entry(SetupReader& r) {
  TRY(read_raw_string(r));
  return {};
}

Expected<SetupData, ParseFailure> parse_setup_data(const ByteSource& source, const PeImage& image) {
  auto table = find_loader_table(source, image);
  if (!table) return unexpected(ParseFailure{"", std::nullopt});
  auto fail = [&](std::string message) {
    return unexpected(ParseFailure{std::move(message), table});
  };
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
  auto first = read_setup_block(source, out.setup0_offset + 64, version->version);
  if (!first) return fail(fmt::format("setup-0 header block: {}", first.error()));
  out.header_block = block_info(*first);

  read_header_block(first->data, out);
  if (!out.header) return out;

  auto second = read_setup_block(source, first->end_offset, version->version);
  first->data = Bytes();
  if (!second) {
    out.note = fmt::format("setup-0 data block: {}", second.error());
    return out;
  }
  out.data_block = block_info(*second);
  SetupReader r{second->data, 0, version->unicode};
  auto entries = read_data_entries(r, out.layout_version, out.header->data_entry_count);
  if (!entries) {
    out.note = fmt::format("file location entries: {}", entries.error());
    return out;
  }
  out.data_entries = std::move(entries->entries);
  out.data_unread_bytes = entries->unread_bytes;
  return out;
}

}  // namespace tarnsight::inno
