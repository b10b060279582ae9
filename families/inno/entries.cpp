/*
 * Decodes entry records field by field from a SetupReader, whose position carries over from one
 * call to the next. Nothing here finds a record boundary again once it is lost, so each field must
 * be read or skipped in its stored order and width, or what follows is misread. The version
 * decides which fields exist, how wide they are and which flags a set holds. Flag names go into a
 * FlagOrder first, and read_flags then reads the set against it. A failed read ends the function
 * with its error instead of a partial entry.
 */
#include "families/inno/entries.h"

namespace tarnsight::inno {

namespace {

// Lets versions be compared as plain integers. The fourth part defaults to 0, so `version >= v(5,
// 3, 9)` takes in 5.3.9 itself and `version < v(4, 1, 0)` stops just short of 4.1.0.
constexpr uint32_t v(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return pack_version(a, b, c, d);
}

// The string has to be read to find where the next field starts; the raw form is enough because
// its bytes are dropped undecoded.
Expected<void, std::string> skip_text(SetupReader& r) {
  TRY(read_raw_string(r));
  return {};
}

Expected<void, std::string> skip_bytes(SetupReader& r, uint64_t n) {
  TRY(read_bytes(r, n));
  return {};
}

// Predefined roots have the top bit set and an index in the rest: 0x80000002 gives index 2, HKLM,
// while 0x80000007 is past the table and gives "HK?". Without the top bit only the value 1 is
// known, and only from 6.0.0. The views returned point at static text, so an entry can keep them.
std::string_view root_name(uint32_t root, uint32_t version) {
  static constexpr std::string_view names[] = {"HKCR", "HKCU", "HKLM", "HKU",
                                               "HKPD", "HKCC", "HKDD"};
  if (root & 0x80000000u) {
    uint32_t low = root & 0x7FFFFFFFu;
    return low < 7 ? names[low] : "HK?";
  }
  if (root == 1 && version >= v(6, 0, 0)) return "HKA";
  return "HK?";
}

// Type 6 is named only from 5.2.5; in an older setup it comes back as "unknown", like 7 and above.
std::string_view registry_type_name(uint8_t type, uint32_t version) {
  static constexpr std::string_view names[] = {"none",   "string",  "expandsz", "dword",
                                               "binary", "multisz", "qword"};
  if (type < 6) return names[type];
  if (type == 6 && version >= v(5, 2, 5)) return names[6];
  return "unknown";
}

// A component's or task's level: a u32, a single byte from 6.7.0.
Read<uint32_t> read_level(SetupReader& r, uint32_t version) {
  if (version < v(6, 7, 0)) return read_u32(r);
  auto level = read_u8(r);
  if (!level) return unexpected(std::move(level).error());
  return uint32_t{*level};
}

// From 7.0.0 a byte before the flags of files, registry values and programs
// to run takes the place of their 32-bit and 64-bit flags.
constexpr uint32_t kBitnessByte = 0x07000000;

// Tests for the pattern of UTF-16LE text limited to U+0000 to U+00FF, where the high byte of each
// unit is zero: 41 00 42 00 passes, 41 42 fails on its second byte and 41 00 42 fails on its odd
// length. Empty input passes.
bool looks_like_utf16(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return false;
  for (size_t i = 1; i < bytes.size(); i += 2) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

Read<ComponentEntry> read_component_entry(SetupReader& r, uint32_t version) {
  ComponentEntry c;
  TRY_ASSIGN(c.name, read_text(r));
  TRY_ASSIGN(c.description, read_text(r));
  TRY_ASSIGN(c.types, read_text(r));
  // This string is present from 4.0.1 and is not kept, but leaving it unread would put its text
  // into check.
  if (version >= v(4, 0, 1)) TRY(skip_text(r));
  TRY_ASSIGN(c.check, read_text(r));
  TRY(skip_bytes(r, 8));
  TRY_ASSIGN(c.level, read_level(r, version));
  uint8_t used = 0;
  TRY_ASSIGN(used, read_u8(r));
  c.used = used != 0;
  TRY(read_version_range(r));
  // The names are added in the order the set stores them, which is what ties a bit to a name. A
  // flag that only some versions have goes in at its stored place, under its own condition.
  FlagOrder<ComponentFlag> names;
  names.add(ComponentFlag::Fixed);
  names.add(ComponentFlag::Restart);
  names.add(ComponentFlag::DisableNoUninstallWarning);
  names.add(ComponentFlag::Exclusive);
  names.add_if(version >= v(4, 2, 3), ComponentFlag::DontInheritCheck);
  TRY_ASSIGN(c.flags, read_flags(r, names));
  TRY_ASSIGN(c.size, read_u64(r));
  return c;
}

Read<TaskEntry> read_task_entry(SetupReader& r, uint32_t version) {
  TaskEntry t;
  TRY_ASSIGN(t.name, read_text(r));
  TRY_ASSIGN(t.description, read_text(r));
  TRY_ASSIGN(t.group_description, read_text(r));
  TRY_ASSIGN(t.components, read_text(r));
  if (version >= v(4, 0, 1)) TRY(skip_text(r));
  TRY_ASSIGN(t.check, read_text(r));
  TRY_ASSIGN(t.level, read_level(r, version));
  uint8_t used = 0;
  TRY_ASSIGN(used, read_u8(r));
  t.used = used != 0;
  TRY(read_version_range(r));
  FlagOrder<TaskFlag> names;
  names.add(TaskFlag::Exclusive);
  names.add(TaskFlag::Unchecked);
  names.add(TaskFlag::Restart);
  names.add(TaskFlag::CheckedOnce);
  names.add_if(version >= v(4, 2, 3), TaskFlag::DontInheritCheck);
  TRY_ASSIGN(t.flags, read_flags(r, names));
  return t;
}

Read<DirectoryEntry> read_directory_entry(SetupReader& r, uint32_t version) {
  DirectoryEntry d;
  TRY_ASSIGN(d.name, read_text(r));
  TRY_ASSIGN(d.conditions, read_entry_conditions(r, version));
  // Only 4.0.11 up to but not including 4.1.0 stores a string here. From 4.1.0 a 16-bit number is
  // read after the version range instead, so no version has both.
  if (version >= v(4, 0, 11) && version < v(4, 1, 0)) TRY(skip_text(r));
  TRY_ASSIGN(d.attributes, read_u32(r));
  TRY(read_version_range(r));
  if (version >= v(4, 1, 0)) {
    uint16_t p = 0;
    TRY_ASSIGN(p, read_u16(r));
    d.permission = static_cast<int16_t>(p);
  }
  FlagOrder<DirectoryFlag> names;
  names.add(DirectoryFlag::NeverUninstall);
  names.add(DirectoryFlag::DeleteAfterInstall);
  names.add(DirectoryFlag::AlwaysUninstall);
  names.add_if(version >= v(5, 2, 0), DirectoryFlag::SetNtfsCompression);
  names.add_if(version >= v(5, 2, 0), DirectoryFlag::UnsetNtfsCompression);
  TRY_ASSIGN(d.flags, read_flags(r, names));
  return d;
}

Read<FileEntry> read_file_entry(SetupReader& r, uint32_t version, uint32_t extra_flags) {
  FileEntry f;
  TRY_ASSIGN(f.source, read_text(r));
  TRY_ASSIGN(f.destination, read_text(r));
  TRY_ASSIGN(f.install_font_name, read_text(r));
  if (version >= v(5, 2, 5)) {
    TRY_ASSIGN(f.strong_assembly_name, read_text(r));
  }
  TRY_ASSIGN(f.conditions, read_entry_conditions(r, version));
  if (version >= v(6, 5, 0)) {
    // Excludes, download source, user name and password, archive password;
    // then the allowed signature keys, a SHA-256 and the verification kind.
    for (int i = 0; i < 5; ++i) TRY(skip_text(r));
    TRY(skip_text(r));
    TRY(skip_bytes(r, 32 + 1));
  }
  TRY(read_version_range(r));
  TRY_ASSIGN(f.data_index, read_u32(r));
  TRY_ASSIGN(f.attributes, read_u32(r));
  TRY_ASSIGN(f.external_size, read_u64(r));
  if (version >= v(4, 1, 0)) {
    uint16_t p = 0;
    TRY_ASSIGN(p, read_u16(r));
    f.permission = static_cast<int16_t>(p);
  }
  FlagOrder<FileFlag> n;
  for (FileFlag f : {FileFlag::ConfirmOverwrite,  FileFlag::NeverUninstall,
                     FileFlag::RestartReplace,    FileFlag::DeleteAfterInstall,
                     FileFlag::RegisterServer,    FileFlag::RegisterTypeLib,
                     FileFlag::SharedFile,        FileFlag::CompareTimeStamp,
                     FileFlag::FontIsNotTrueType, FileFlag::SkipIfSourceDoesntExist,
                     FileFlag::OverwriteReadOnly, FileFlag::OverwriteSameVersion,
                     FileFlag::CustomDestName,    FileFlag::OnlyIfDestFileExists,
                     FileFlag::NoRegError,        FileFlag::UninsRestartDelete,
                     FileFlag::OnlyIfDoesntExist, FileFlag::IgnoreVersion,
                     FileFlag::PromptIfOlder,     FileFlag::DontCopy}) {
    n.add(f);
  }
  n.add_if(version >= v(4, 0, 5), FileFlag::UninsRemoveReadOnly);
  n.add_if(version >= v(4, 1, 8), FileFlag::RecurseSubDirsExternal);
  n.add_if(version >= v(4, 2, 1), FileFlag::ReplaceSameVersionIfContentsDiffer);
  n.add_if(version >= v(4, 2, 5), FileFlag::DontVerifyChecksum);
  n.add_if(version >= v(5, 0, 3), FileFlag::UninsNoSharedFilePrompt);
  n.add_if(version >= v(5, 1, 0), FileFlag::CreateAllSubDirs);
  // The bitness flags leave the set at 7.0.0 for all three kinds of entry that have them, but they
  // start at different versions: 5.1.2 here, 5.1.0 for registry values and 5.1.10 for programs to
  // run.
  const bool bits = version >= v(5, 1, 2) && version < kBitnessByte;
  n.add_if(bits, FileFlag::Bits32);
  n.add_if(bits, FileFlag::Bits64);
  n.add_if(version >= v(5, 2, 0), FileFlag::ExternalSizePreset);
  n.add_if(version >= v(5, 2, 0), FileFlag::SetNtfsCompression);
  n.add_if(version >= v(5, 2, 0), FileFlag::UnsetNtfsCompression);
  n.add_if(version >= v(5, 2, 5), FileFlag::GacInstall);
  n.add_if(version >= v(6, 5, 0), FileFlag::Download);
  n.add_if(version >= v(6, 5, 0), FileFlag::ExtractArchive);
  // These bits widen the set without names of their own: each maps to the same UndocumentedOption
  // flag. They come after all the named flags, so the positions of those do not move, and before
  // the padding, which fills only what is then left.
  for (uint32_t i = 0; i < extra_flags; ++i) n.add(FileFlag::UndocumentedOption);
  // From 6.7.0 the set is stored as 57 flags (8 bytes) whatever it holds.
  if (version >= v(6, 7, 0)) n.pad_to(57);
  if (version >= kBitnessByte) TRY(skip_bytes(r, 1));
  TRY_ASSIGN(f.flags, read_flags(r, n));
  TRY_ASSIGN(f.file_type, read_u8(r));
  return f;
}

namespace {

// Older layouts are brought into one form: a 32-bit chunk offset is widened, a file offset that is
// not stored stays 0 and the compression flag is filled in.
Read<DataEntry> read_data_entry(SetupReader& r, uint32_t version) {
  DataEntry d;
  TRY_ASSIGN(d.first_slice, read_u32(r));
  TRY_ASSIGN(d.last_slice, read_u32(r));
  if (version >= v(6, 5, 2)) {
    TRY_ASSIGN(d.chunk_offset, read_u64(r));
  } else {
    TRY_ASSIGN(d.chunk_offset, read_u32(r));
  }
  if (version >= v(4, 0, 1)) {
    TRY_ASSIGN(d.file_offset, read_u64(r));
  }
  TRY_ASSIGN(d.file_size, read_u64(r));
  TRY_ASSIGN(d.chunk_size, read_u64(r));
  if (version < v(4, 2, 0)) {
    d.checksum.kind =
        version < v(4, 0, 1) ? DataChecksum::Kind::Adler32 : DataChecksum::Kind::Crc32;
    TRY_ASSIGN(d.checksum.value, read_u32(r));
  } else {
    uint64_t width = 16;
    d.checksum.kind = DataChecksum::Kind::Md5;
    // The newest bound is tested first because 6.4.0 also satisfies the 5.3.9 test. Width and kind
    // must change together: 16 bytes for MD5, 20 for SHA-1, 32 for SHA-256. A 5.3.8 setup takes
    // neither branch and keeps MD5.
    if (version >= v(6, 4, 0)) {
      width = 32;
      d.checksum.kind = DataChecksum::Kind::Sha256;
    } else if (version >= v(5, 3, 9)) {
      width = 20;
      d.checksum.kind = DataChecksum::Kind::Sha1;
    }
    std::span<const uint8_t> digest;
    TRY_ASSIGN(digest, read_bytes(r, width));
    d.checksum.digest.assign(digest.begin(), digest.end());
  }
  TRY_ASSIGN(d.timestamp, read_u64(r));
  uint32_t ms = 0;
  uint32_t ls = 0;
  TRY_ASSIGN(ms, read_u32(r));
  TRY_ASSIGN(ls, read_u32(r));
  // The half read first is the high one: 0x00010002 and then 0x00030004 join to
  // 0x0001000200030004, which is version 1.2.3.4.
  d.file_version = (static_cast<uint64_t>(ms) << 32) | ls;
  // From 6.4.3 four flags and the sign mode are gone.
  const bool before_643 = version < v(6, 4, 3);
  // Several flags have an upper bound as well as a lower one. At 6.3.0 the set ends with
  // SolidBreak, since Sign and SignOnce stop there; at 6.4.3 it is down to VersionInfoValid,
  // TimeStampInUTC, CallInstructionOptimized, ChunkEncrypted and ChunkCompressed.
  FlagOrder<DataFlag> n;
  n.add(DataFlag::VersionInfoValid);
  n.add_if(before_643, DataFlag::VersionInfoNotValid);
  n.add_if(version < v(4, 0, 1), DataFlag::BZipped);
  n.add_if(version >= v(4, 0, 10), DataFlag::TimeStampInUTC);
  n.add_if(version >= v(4, 1, 0) && before_643, DataFlag::IsUninstallerExe);
  n.add_if(version >= v(4, 1, 8), DataFlag::CallInstructionOptimized);
  n.add_if(version >= v(4, 2, 0) && before_643, DataFlag::Touch);
  n.add_if(version >= v(4, 2, 2), DataFlag::ChunkEncrypted);
  n.add_if(version >= v(4, 2, 5), DataFlag::ChunkCompressed);
  n.add_if(version >= v(5, 1, 13) && before_643, DataFlag::SolidBreak);
  n.add_if(version >= v(5, 5, 7) && version < v(6, 3, 0), DataFlag::Sign);
  n.add_if(version >= v(5, 5, 7) && version < v(6, 3, 0), DataFlag::SignOnce);
  TRY_ASSIGN(d.flags, read_flags(r, n));
  if (version >= v(4, 2, 5)) {
    // The byte exists from 6.3.0, where the Sign and SignOnce flags end, up to but not including
    // 6.4.3.
    if (version >= v(6, 3, 0) && before_643) {
      TRY_ASSIGN(d.sign_mode, read_u8(r));
    }
  } else {
    // The stored set has no such flag before 4.2.5. Setting it here lets code test one flag
    // whatever the version.
    d.flags.set(DataFlag::ChunkCompressed);
  }
  return d;
}

}  // namespace

Read<DataEntries> read_data_entries(SetupReader& r, uint32_t version, uint32_t count) {
  TRY(check_entry_count(r, "data entry", count));
  DataEntries out;
  for (uint32_t i = 0; i < count; ++i) {
    auto entry = read_data_entry(r, version);
    if (!entry) return unexpected(std::move(entry).error());
    out.entries.push_back(std::move(*entry));
  }
  // Bytes left after the last entry are not an error here; the number goes to the caller, and 0
  // means the entries used up the reader exactly.
  out.unread_bytes = r.remaining();
  return out;
}

Read<IconEntry> read_icon_entry(SetupReader& r, uint32_t version) {
  IconEntry i;
  TRY_ASSIGN(i.name, read_text(r));
  TRY_ASSIGN(i.filename, read_text(r));
  TRY_ASSIGN(i.parameters, read_text(r));
  TRY_ASSIGN(i.working_dir, read_text(r));
  TRY_ASSIGN(i.icon_file, read_text(r));
  TRY_ASSIGN(i.comment, read_text(r));
  TRY_ASSIGN(i.conditions, read_entry_conditions(r, version));
  if (version >= v(5, 3, 5)) {
    TRY_ASSIGN(i.app_user_model_id, read_text(r));
  }
  const bool toast = version >= v(6, 1, 0);
  if (toast) TRY(skip_bytes(r, 16));
  TRY(read_version_range(r));
  TRY_ASSIGN(i.icon_index, read_u32(r));
  TRY_ASSIGN(i.show_command, read_u32(r));
  // This byte is not kept, yet it must be passed or the hotkey would be read one byte early.
  TRY(skip_bytes(r, 1));
  TRY_ASSIGN(i.hotkey, read_u16(r));
  FlagOrder<IconFlag> n;
  n.add(IconFlag::NeverUninstall);
  n.add(IconFlag::CreateOnlyIfFileExists);
  n.add(IconFlag::UseAppPaths);
  n.add_if(version >= v(5, 0, 3) && version < v(6, 3, 0), IconFlag::FolderShortcut);
  n.add_if(version >= v(5, 4, 2), IconFlag::ExcludeFromShowInNewInstall);
  n.add_if(version >= v(5, 5, 0), IconFlag::PreventPinning);
  n.add_if(toast, IconFlag::HasAppUserModelToastActivatorCLSID);
  TRY_ASSIGN(i.flags, read_flags(r, n));
  return i;
}

Read<IniEntry> read_ini_entry(SetupReader& r, uint32_t version) {
  IniEntry e;
  TRY_ASSIGN(e.filename, read_text(r));
  // An empty stored name is replaced here, so a returned entry always has a file name.
  if (e.filename.empty()) e.filename = "{win}\\WIN.INI";
  TRY_ASSIGN(e.section, read_text(r));
  TRY_ASSIGN(e.key, read_text(r));
  TRY_ASSIGN(e.value, read_text(r));
  TRY_ASSIGN(e.conditions, read_entry_conditions(r, version));
  TRY(read_version_range(r));
  FlagOrder<IniFlag> n;
  n.add(IniFlag::CreateKeyIfDoesntExist);
  n.add(IniFlag::UninsDeleteEntry);
  n.add(IniFlag::UninsDeleteEntireSection);
  n.add(IniFlag::UninsDeleteSectionIfEmpty);
  n.add(IniFlag::HasValue);
  TRY_ASSIGN(e.flags, read_flags(r, n));
  return e;
}

Read<RegistryEntry> read_registry_entry(SetupReader& r, uint32_t version, bool unicode) {
  RegistryEntry e;
  TRY_ASSIGN(e.subkey, read_text(r));
  TRY_ASSIGN(e.value_name, read_text(r));
  std::span<const uint8_t> data;
  // The data is kept raw at first because the type, which decides how to decode it, is stored
  // further on.
  TRY_ASSIGN(data, read_raw_string(r));
  e.value_data.assign(data.begin(), data.end());
  TRY_ASSIGN(e.conditions, read_entry_conditions(r, version));
  if (version >= v(4, 0, 11) && version < v(4, 1, 0)) TRY(skip_text(r));
  TRY(read_version_range(r));
  TRY_ASSIGN(e.root, read_u32(r));
  e.root_name = root_name(e.root, version);
  if (version >= v(4, 1, 0)) {
    uint16_t p = 0;
    TRY_ASSIGN(p, read_u16(r));
    e.permission = static_cast<int16_t>(p);
  }
  uint8_t type = 0;
  TRY_ASSIGN(type, read_u8(r));
  e.type_name = registry_type_name(type, version);
  FlagOrder<RegistryFlag> n;
  for (RegistryFlag f :
       {RegistryFlag::CreateValueIfDoesntExist, RegistryFlag::UninsDeleteValue,
        RegistryFlag::UninsClearValue, RegistryFlag::UninsDeleteEntireKey,
        RegistryFlag::UninsDeleteEntireKeyIfEmpty, RegistryFlag::PreserveStringType,
        RegistryFlag::DeleteKey, RegistryFlag::DeleteValue, RegistryFlag::NoError,
        RegistryFlag::DontCreateKey}) {
    n.add(f);
  }
  const bool bits = version >= v(5, 1, 0) && version < kBitnessByte;
  n.add_if(bits, RegistryFlag::Bits32);
  n.add_if(bits, RegistryFlag::Bits64);
  if (version >= kBitnessByte) TRY(skip_bytes(r, 1));
  TRY_ASSIGN(e.flags, read_flags(r, n));
  // The types "none", "string", "expandsz", "multisz" and "unknown" all count as text here. In a
  // Unicode setup that text is decoded as UTF-16, and data of the other three types only if it
  // looks like it: a binary 41 00 42 00 does, while 41 42 goes through the reader's code page. In
  // a setup that is not Unicode, all data takes the code page.
  const bool numeric = e.type_name == "dword" || e.type_name == "qword" || e.type_name == "binary";
  if (unicode && (!numeric || looks_like_utf16(e.value_data))) {
    e.value_text = decode_setup_text(e.value_data, true);
  } else {
    e.value_text = decode_setup_text(e.value_data, false, r.code_page);
  }
  return e;
}

Read<DeleteEntry> read_delete_entry(SetupReader& r, uint32_t version) {
  DeleteEntry d;
  TRY_ASSIGN(d.name, read_text(r));
  TRY_ASSIGN(d.conditions, read_entry_conditions(r, version));
  TRY(read_version_range(r));
  uint8_t kind = 0;
  TRY_ASSIGN(kind, read_u8(r));
  // The table is static because the entry keeps a view into it. Values of 3 and above give
  // "unknown" instead of an error.
  static constexpr std::string_view kinds[] = {"files", "files and subfolders", "folder if empty"};
  d.kind = kind < 3 ? kinds[kind] : "unknown";
  return d;
}

Read<RunEntry> read_run_entry(SetupReader& r, uint32_t version) {
  RunEntry e;
  TRY_ASSIGN(e.filename, read_text(r));
  TRY_ASSIGN(e.parameters, read_text(r));
  TRY_ASSIGN(e.working_dir, read_text(r));
  TRY_ASSIGN(e.run_once_id, read_text(r));
  TRY_ASSIGN(e.status_msg, read_text(r));
  if (version >= v(5, 1, 13)) {
    TRY_ASSIGN(e.verb, read_text(r));
  }
  TRY_ASSIGN(e.description, read_text(r));
  TRY_ASSIGN(e.conditions, read_entry_conditions(r, version));
  if (version >= v(7, 0, 0)) TRY(skip_text(r));
  TRY(read_version_range(r));
  TRY_ASSIGN(e.show_command, read_u32(r));
  uint8_t wait = 0;
  TRY_ASSIGN(wait, read_u8(r));
  static constexpr std::string_view waits[] = {"wait until terminated", "no wait",
                                               "wait until idle"};
  e.wait = wait < 3 ? waits[wait] : "unknown";
  FlagOrder<RunFlag> n;
  for (RunFlag f :
       {RunFlag::ShellExec, RunFlag::SkipIfDoesntExist, RunFlag::PostInstall, RunFlag::Unchecked,
        RunFlag::SkipIfSilent, RunFlag::SkipIfNotSilent, RunFlag::HideWizard}) {
    n.add(f);
  }
  const bool bits = version >= v(5, 1, 10) && version < kBitnessByte;
  n.add_if(bits, RunFlag::Bits32);
  n.add_if(bits, RunFlag::Bits64);
  n.add_if(version >= v(5, 2, 0), RunFlag::RunAsOriginalUser);
  n.add_if(version >= v(6, 1, 0), RunFlag::DontLogParameters);
  n.add_if(version >= v(6, 3, 0), RunFlag::LogOutput);
  if (version >= kBitnessByte) TRY(skip_bytes(r, 1));
  TRY_ASSIGN(e.flags, read_flags(r, n));
  return e;
}

Expected<void, std::string> skip_wizard_images(SetupReader& r, uint32_t version) {
  // Before 5.6.0 no count is stored and there is exactly one image, so the 1 stands. From 5.6.0 a
  // stored count of 0 makes the loop read nothing.
  uint32_t count = 1;
  if (version >= v(5, 6, 0)) {
    TRY_ASSIGN(count, read_u32(r));
  }
  TRY(check_entry_count(r, "wizard image", count));
  for (uint32_t i = 0; i < count; ++i) TRY(read_raw_string(r));
  return {};
}

}  // namespace tarnsight::inno
