// A writer of complete Inno Setup installers for tests: a PE stub carrying the
// loader offset table, setup-0 (identification, header block, data block) and
// setup-1 chunks, for any setup data version from 4.0.0. It is written from
// the file format and shares no tables or constants with the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnsight::testing {

using InnoBytes = std::vector<uint8_t>;

constexpr uint32_t inno_version(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

enum class InnoLoader { Pointer, Resource, Both };
enum class InnoMethod { Stored, Zlib, Lzma1, Lzma2, Bzip2 };

struct InnoConditions {
  std::string components, tasks, languages, check, after_install, before_install;
};

struct InnoLanguageSpec {
  std::string name;
  std::string language_name;
  uint32_t language_id = 0x0409;
};

struct InnoTypeSpec {
  std::string name;
  std::string description;
  uint8_t setup_type = 0;
  bool custom = false;
};

struct InnoComponentSpec {
  std::string name, description, types, check;
  std::vector<std::string> flags;
  uint64_t size = 0;
  uint32_t level = 0;
  uint8_t used = 1;
};

struct InnoTaskSpec {
  std::string name, description, group_description, components, check;
  std::vector<std::string> flags;
  uint32_t level = 0;
  uint8_t used = 1;
};

struct InnoDirSpec {
  std::string name;
  InnoConditions conditions;
  std::vector<std::string> flags;
  uint32_t attributes = 0;
  int16_t permission = -1;
};

struct InnoFileSpec {
  std::string source, destination, font, strong_name;
  InnoConditions conditions;
  std::vector<std::string> flags;
  uint32_t data_index = 0;  // 0xFFFFFFFF: no data entry (external file)
  uint32_t attributes = 0;
  uint64_t external_size = 0;
  int16_t permission = -1;
  uint8_t file_type = 0;
  bool extra_flag = false;  // sets the first unnamed flag bit
};

struct InnoIconSpec {
  std::string name, filename, parameters, working_dir, icon_file, comment, app_user_model_id;
  InnoConditions conditions;
  std::vector<std::string> flags;
  uint32_t icon_index = 0;
  uint32_t show_command = 1;
  uint16_t hotkey = 0;
};

struct InnoIniSpec {
  std::string filename, section, key, value;
  InnoConditions conditions;
  std::vector<std::string> flags;
};

struct InnoRegistrySpec {
  std::string subkey, value_name;
  InnoBytes data;  // stored as is
  InnoConditions conditions;
  std::vector<std::string> flags;
  uint32_t root = 0x80000001;
  int16_t permission = -1;
  uint8_t type = 1;
};

struct InnoDeleteSpec {
  std::string name;
  InnoConditions conditions;
  uint8_t kind = 0;
};

struct InnoRunSpec {
  std::string filename, parameters, working_dir, run_once_id, status_msg, verb, description;
  InnoConditions conditions;
  std::vector<std::string> flags;
  uint32_t show_command = 1;
  uint8_t wait = 0;
};

// One data entry: the file's original bytes and its own flags.
struct InnoPayloadSpec {
  InnoBytes bytes;
  std::vector<std::string> flags;  // "CallInstructionOptimized" applies the filter
  uint64_t timestamp = 132223104000000000ull;
  uint64_t file_version = 0;
  // When not 0, the file is this many bytes of inno_pattern_byte, compressed
  // and digested piece by piece and never held whole (`bytes` is unused): a
  // large file in a small installer. Not with solid compression or the call
  // filter; a stored chunk holds the bytes in the installer, of course.
  uint64_t pattern_size = 0;
};

struct InnoHeaderSpec {
  std::string app_name, app_versioned_name, app_id, app_copyright, app_publisher, app_publisher_url,
      app_support_phone, app_support_url, app_updates_url, app_version, default_dir_name,
      default_group_name, base_filename, uninstall_files_dir, uninstall_display_name,
      uninstall_display_icon, app_mutex, default_user_info_name, default_user_info_org,
      default_user_info_serial, app_readme_file, app_contact, app_comments, app_modify_path,
      create_uninstall_registry_key, uninstallable, close_applications_filter, setup_mutex,
      changes_environment, changes_associations, architectures_allowed,
      architectures_install_in_64bit_mode, close_applications_filter_excludes,
      seven_zip_library_name;  // a name also stores a stand-in library after the images
  std::string license_text, info_before, info_after;
  uint8_t min_nt_major = 0, min_nt_minor = 0;
  uint16_t min_nt_build = 0;
  uint64_t extra_disk_space_required = 0;
  uint32_t slices_per_disk = 1;
  uint8_t privileges = 0;
  std::vector<std::string> privileges_overrides;
  std::vector<std::string> architectures_allowed_flags, architectures_64bit_flags;
  uint8_t disable_dir_page = 0, disable_program_group_page = 0;
  uint64_t uninstall_display_size = 0;
  std::vector<std::string> options;
};

struct FixtureSpec {
  uint32_t version = inno_version(6, 0, 0);
  bool unicode = true;
  std::optional<std::string> version_text;  // replaces the identification, layout unchanged
  // Records laid out for this version instead (the identification stays).
  std::optional<uint32_t> layout_version;
  InnoLoader loader = InnoLoader::Pointer;
  bool setup0_stored = false;
  InnoMethod setup1 = InnoMethod::Lzma1;
  bool solid = false;
  bool external = false;  // setup-1 offset 0 and no setup-1 bytes

  InnoHeaderSpec header;
  std::vector<InnoLanguageSpec> languages;
  uint32_t messages = 0;
  std::vector<std::string> permissions;
  std::vector<InnoTypeSpec> types;
  std::vector<InnoComponentSpec> components;
  std::vector<InnoTaskSpec> tasks;
  std::vector<InnoDirSpec> dirs;
  std::vector<InnoFileSpec> files;
  std::vector<InnoIconSpec> icons;
  std::vector<InnoIniSpec> ini;
  std::vector<InnoRegistrySpec> registry;
  std::vector<InnoDeleteSpec> install_deletes, uninstall_deletes;
  std::vector<InnoRunSpec> run, uninstall_run;
  InnoBytes compiled_code;
  uint32_t extra_file_flags = 0;  // unnamed [Files] flag bits after the named ones
  uint32_t issig_keys = 0;        // [ISSigKeys] entries (6.5.0 and later)
  std::vector<InnoPayloadSpec> payloads;

  // Corruption and hostile hooks.
  bool break_table_crc = false;
  std::optional<uint32_t> table_revision;    // written instead of the version's own
  std::optional<uint8_t> encryption_use;     // 6.5.0+: instead of "EncryptionUsed"'s 1 or 0
  bool break_encryption_header_crc = false;  // 6.5.0+
  bool break_header_block_crc = false;
  bool break_data_block_chunk_crc = false;
  bool break_chunk_signature = false;
  bool break_file_digest = false;  // the first data entry's digest
  std::optional<uint32_t> file_count_override;
  std::optional<InnoBytes> header_block_contents;  // written instead of the records
  std::optional<InnoBytes> data_block_contents;
  std::optional<uint64_t> header_block_stored_size;  // written instead of the real one
  InnoBytes header_block_tail;                       // appended to the header block's records
  std::optional<uint64_t> huge_file_size;            // the first data entry's file size
  std::optional<uint8_t> chunk_props_override;       // the first chunk's LZMA properties byte
};

struct InnoChunkLayout {
  uint64_t offset = 0;  // file offset of the "zlb" 0x1A magic
  uint64_t size = 0;    // bytes after the magic
};

struct InnoLayout {
  uint64_t table_offset = 0;
  uint64_t table_size = 0;
  uint64_t setup0_offset = 0;
  uint64_t encryption_header_offset = 0;  // 0 before 6.5.0
  uint64_t header_block_offset = 0;
  uint64_t header_block_size = 0;
  uint64_t data_block_offset = 0;
  uint64_t data_block_size = 0;
  uint64_t setup1_offset = 0;
  std::vector<InnoChunkLayout> chunks;
};

struct InnoFixture {
  InnoBytes bytes;
  InnoLayout layout;
};

InnoFixture write_inno_installer(const FixtureSpec& spec);

// "Inno Setup Setup Data (a.b.c[.d])", plus " (u)" for Unicode data below 6.3.0.
std::string inno_identification(uint32_t version, bool unicode);

// The [Setup] header, a decompressed header block and a data block alone.
InnoBytes inno_header_block(const FixtureSpec& spec);

// Which of `names` the given version stores for a list ("header", "component",
// "task", "dir", "file", "icon", "ini", "registry", "run", "data"), in the
// list's bit order.
std::vector<std::string> inno_flags_kept(std::string_view list, uint32_t version, bool unicode,
                                         const std::vector<std::string>& names);

// The fixed presets: "minimal", "full", "many", "bulk".
FixtureSpec inno_preset(std::string_view name, uint32_t version, bool unicode);

// Byte `position` of a pattern file: it repeats every 4,093 bytes, so it
// compresses well, and no two nearby positions look alike.
inline uint8_t inno_pattern_byte(uint64_t position) {
  return static_cast<uint8_t>((static_cast<uint32_t>(position % 4093) * 2654435761u) >> 24);
}

// The call-instruction filter as the compiler applies it before compression.
InnoBytes inno_call_filter(const InnoBytes& original, uint32_t version);

}  // namespace tarnsight::testing

namespace tarnsight::testing {

// A text stored the way the setup data stores it (UTF-16LE or Windows-1252).
InnoBytes inno_encode_text(std::string_view text, bool unicode);

// Fixture options shared by the fixture tool and the tests.
void inno_set_call_filter(FixtureSpec& spec);      // tool.exe and helper.dll
void inno_set_encrypted(FixtureSpec& spec);        // password, every chunk encrypted
void inno_set_extra_file_flag(FixtureSpec& spec);  // one unnamed [Files] bit, set on tool.exe

}  // namespace tarnsight::testing
