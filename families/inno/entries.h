// The entry records of setup-0: components, tasks, folders, files, file
// locations, shortcuts, INI settings, registry values, deletions and programs
// to run, each read for its setup data version.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "families/inno/reader.h"

namespace tarnsight::inno {

struct ComponentEntry {
  std::string name;
  std::string description;
  // Setup type names separated by white space; describe_install_condition looks for the default
  // type among them.
  std::string types;
  std::string check;
  FlagSet<ComponentFlag> flags;
  uint64_t size = 0;
  uint32_t level = 0;
  bool used = false;
};

struct TaskEntry {
  std::string name;
  std::string description;
  std::string group_description;
  std::string components;
  // When this is not empty, whether the task is offered depends on it, so
  // describe_install_condition does not call the outcome certain.
  std::string check;
  FlagSet<TaskFlag> flags;
  uint32_t level = 0;
  bool used = false;
};

struct DirectoryEntry {
  std::string name;
  EntryConditions conditions;
  FlagSet<DirectoryFlag> flags;
  uint32_t attributes = 0;
  // Read as an unsigned 16-bit number and kept signed, so a stored 0xFFFF becomes -1. That is also
  // the value when the version is before 4.1.0 and stores no number.
  int16_t permission = -1;
};

struct FileEntry {
  std::string source;
  std::string destination;
  std::string install_font_name;
  // Stays empty before 5.2.5, which does not store it.
  std::string strong_assembly_name;
  EntryConditions conditions;
  FlagSet<FileFlag> flags;
  uint64_t external_size = 0;
  uint32_t data_index = 0;
  uint32_t attributes = 0;
  int16_t permission = -1;
  uint8_t file_type = 0;
};

// The digest a data entry records of its file's original bytes.
struct DataChecksum {
  // Follows from the setup's version alone; the record itself does not say which kind it holds.
  enum class Kind { Adler32, Crc32, Md5, Sha1, Sha256 };
  Kind kind = Kind::Adler32;
  uint32_t value = 0;           // Adler-32 and CRC-32
  std::vector<uint8_t> digest;  // MD5, SHA-1, SHA-256, in file order
  // Compares kind, value and digest together. The field that the kind does not use keeps its
  // default, 0 or empty, so it does not affect the result.
  bool operator==(const DataChecksum&) const = default;
};

struct DataEntry {
  FlagSet<DataFlag> flags;
  uint64_t file_offset = 0;
  uint64_t file_size = 0;
  uint64_t chunk_size = 0;
  uint64_t timestamp = 0;
  // Four 16-bit parts with the major number on top, so versions can be compared as integers.
  uint64_t file_version = 0;
  DataChecksum checksum;
  uint32_t first_slice = 0;
  uint32_t last_slice = 0;
  uint64_t chunk_offset = 0;  // 32-bit in the file before 6.5.2
  // Stays 0 unless the version is from 6.3.0 up to but not including 6.4.3.
  uint8_t sign_mode = 0;
};

struct DataEntries {
  std::vector<DataEntry> entries;
  uint64_t unread_bytes = 0;
};

struct IconEntry {
  std::string name;
  std::string filename;
  std::string parameters;
  std::string working_dir;
  std::string icon_file;
  std::string comment;
  EntryConditions conditions;
  // Stays empty before 5.3.5.
  std::string app_user_model_id;
  FlagSet<IconFlag> flags;
  uint32_t icon_index = 0;
  uint32_t show_command = 0;
  uint16_t hotkey = 0;
};

struct IniEntry {
  std::string filename;
  std::string section;
  std::string key;
  std::string value;
  EntryConditions conditions;
  FlagSet<IniFlag> flags;
};

struct RegistryEntry {
  std::string subkey;
  std::string value_name;
  // The bytes as stored, whatever the type; value_text is a decoded rendering of them, so exact
  // work belongs on this field.
  std::vector<uint8_t> value_data;
  std::string value_text;
  EntryConditions conditions;
  FlagSet<RegistryFlag> flags;
  // This view and type_name point at static text, so copying or moving the entry leaves them
  // valid.
  std::string_view root_name;
  std::string_view type_name;
  // Kept beside root_name because different unknown roots all share the name "HK?".
  uint32_t root = 0;
  int16_t permission = -1;
};

struct DeleteEntry {
  std::string name;
  EntryConditions conditions;
  std::string_view kind;
};

struct RunEntry {
  std::string filename;
  std::string parameters;
  std::string working_dir;
  std::string run_once_id;
  std::string status_msg;
  // Stays empty before 5.1.13.
  std::string verb;
  std::string description;
  EntryConditions conditions;
  FlagSet<RunFlag> flags;
  std::string_view wait;
  uint32_t show_command = 0;
};

Read<ComponentEntry> read_component_entry(SetupReader& r, uint32_t version);
Read<TaskEntry> read_task_entry(SetupReader& r, uint32_t version);
Read<DirectoryEntry> read_directory_entry(SetupReader& r, uint32_t version);
// `extra_flags` unnamed flag bits follow the [Files] flags the version defines.
Read<FileEntry> read_file_entry(SetupReader& r, uint32_t version, uint32_t extra_flags);
// Reads `count` records in a row and fails as a whole if one of them fails.
Read<DataEntries> read_data_entries(SetupReader& r, uint32_t version, uint32_t count);
Read<IconEntry> read_icon_entry(SetupReader& r, uint32_t version);
Read<IniEntry> read_ini_entry(SetupReader& r, uint32_t version);
// `unicode` affects only how value_text is decoded, not which fields are read.
Read<RegistryEntry> read_registry_entry(SetupReader& r, uint32_t version, bool unicode);
Read<DeleteEntry> read_delete_entry(SetupReader& r, uint32_t version);
Read<RunEntry> read_run_entry(SetupReader& r, uint32_t version);
// Steps over one wizard image list.
Expected<void, std::string> skip_wizard_images(SetupReader& r, uint32_t version);

}  // namespace tarnsight::inno
