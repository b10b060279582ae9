// The whole setup-0 data of an installer: loader table, version, [Setup]
// header, every entry list and the file location entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/source.h"
#include "families/inno/entries.h"
#include "families/inno/header.h"
#include "families/inno/reader.h"
#include "families/inno/version.h"

namespace tarnsight {
struct PeImage;
}

namespace tarnsight::inno {

struct LanguageEntry {
  std::string name;
  std::string language_name;
  uint32_t language_id = 0;
  // The code page of the language's ANSI texts, where the data stores one
  // (ANSI data from 4.2.2, Unicode data before 5.3.0); 0 otherwise.
  uint32_t code_page = 0;
};

// The code page of a language's ANSI texts: the one it records, else the
// Windows ANSI code page of its language id.
uint32_t language_code_page(const LanguageEntry& language);

// A [CustomMessages] entry (or a message of a language file).
struct CustomMessage {
  std::string name;
  std::string value;      // decoded; ANSI data in its language's code page
  int32_t language = -1;  // index into the languages; -1 for all of them
};

// How the files (or the whole setup) are encrypted, from the encryption header
// that setup data 6.5.0 and later keep in front of the first block.
enum class EncryptionUse { None, Files, Full };

struct TypeEntry {
  std::string name;
  std::string description;
  std::string_view setup_type;
  bool is_custom = false;
};

struct SetupBlockInfo {
  std::string_view compression_name;
  uint64_t decompressed_size = 0;
  uint64_t offset = 0;
  uint64_t block_size = 0;
};

// The [Setup] header and every entry list of setup-0, as one reading of the
// header block gives them.
struct Records {
  std::optional<SetupHeader> header;
  std::vector<LanguageEntry> languages;
  std::vector<CustomMessage> custom_messages;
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
  // ANSI data: the code page its texts that belong to no language were read
  // in (the first language's); 0 when that is Windows-1252, and for Unicode data.
  uint32_t code_page = 0;
  uint64_t header_unread_bytes = 0;
};

// The whole setup data: what was found before the header block, the records
// read from it (no header when they could not be read), then the data entries.
struct SetupData : Records {
  SetupVersion version;
  // The packed version the record readers used: the version itself, 5.6.0
  // for 5.5.7 data laid out as 5.6.0, or the ".1" layout of 5.3.10, 5.4.2
  // and 5.5.0.
  uint32_t layout_version = 0;
  EncryptionUse encryption = EncryptionUse::None;
  LoaderTable loader_table;
  uint64_t setup0_offset = 0;
  SetupBlockInfo header_block;
  std::optional<SetupBlockInfo> data_block;
  uint64_t extra_file_flags = 0;
  std::vector<DataEntry> data_entries;
  uint64_t data_unread_bytes = 0;
  std::optional<std::string> note;
};

struct ParseFailure {
  std::string message;
  std::optional<LoaderTable> loader_table;  // absent: no loader offset table
};

Read<LanguageEntry> read_language_entry(SetupReader& r, uint32_t version, bool unicode);
Read<TypeEntry> read_type_entry(SetupReader& r, uint32_t version);
// The value of a message of ANSI data is decoded in the code page of the
// language it belongs to, one for all languages in the reader's.
Read<CustomMessage> read_custom_message(SetupReader& r, std::span<const LanguageEntry> languages);
Expected<void, std::string> skip_permission_entry(SetupReader& r);

Expected<SetupData, ParseFailure> parse_setup_data(const ByteSource& source, const PeImage& image);

}  // namespace tarnsight::inno
