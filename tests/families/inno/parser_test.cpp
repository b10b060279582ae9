// parse_setup_data over writer installers: the version matrix, the layout
// attempts, the notes and the failures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "families/inno/block.h"
#include "inno_test_kit.h"
#include "support/pe_builder.h"

namespace tarnsight::inno::test {
namespace {

using testing::inno_preset;
using testing::write_inno_installer;

constexpr uint32_t V(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return inno_version(a, b, c, d);
}

// The expected registry text is made with decode_setup_text, so that comparison shows which bytes
// and which encoding the reader took, not whether the decoding rules are right.
std::string decoded(const InnoBytes& b, bool unicode) { return decode_setup_text(b, unicode); }

// A field that the version doesn't store must read as empty, whatever the spec holds. Data of
// 4.0.5, for example, has languages but no before and after install functions.
void expect_conditions(const testing::InnoConditions& c, const EntryConditions& e, uint32_t ver) {
  EXPECT_EQ(e.components, c.components);
  EXPECT_EQ(e.tasks, c.tasks);
  EXPECT_EQ(e.languages, ver >= V(4, 0, 1) ? c.languages : "");
  EXPECT_EQ(e.check, c.check);
  EXPECT_EQ(e.after_install, ver >= V(4, 1, 0) ? c.after_install : "");
  EXPECT_EQ(e.before_install, ver >= V(4, 1, 0) ? c.before_install : "");
}

// Every record read equals what the writer was given, as far as the version stores it.
void expect_records_match(const FixtureSpec& s, const SetupData& d) {
  const uint32_t ver = s.version;
  // ASSERT leaves this helper only; the calling test goes on with its next round.
  ASSERT_TRUE(d.header.has_value());
  const SetupHeader& h = *d.header;
  const auto& w = s.header;
  EXPECT_EQ(h.app_name, w.app_name);
  EXPECT_EQ(h.app_id, w.app_id);
  EXPECT_EQ(h.app_publisher, w.app_publisher);
  EXPECT_EQ(h.app_publisher_url, w.app_publisher_url);
  EXPECT_EQ(h.app_support_url, w.app_support_url);
  EXPECT_EQ(h.app_version, w.app_version);
  EXPECT_EQ(h.default_dir_name, w.default_dir_name);
  EXPECT_EQ(h.default_group_name, w.default_group_name);
  EXPECT_EQ(h.uninstall_files_dir, w.uninstall_files_dir);
  EXPECT_EQ(h.license_size, w.license_text.size());
  EXPECT_EQ(h.compiled_code, s.compiled_code);
  // The fixed texts, here and for privileges, setup type and wait, are what the full preset leads
  // to. A spec with other values can't be checked with this helper.
  EXPECT_EQ(h.min_version, "6.1.7601");
  EXPECT_EQ(h.privileges_required, "admin");
  // The spec may ask for flags that this version or encoding doesn't have, so kept takes those out
  // of the expected list.
  EXPECT_EQ(names(h.options), kept("header", s, w.options));
  // This is the method the header names for the installed files, not that of the setup-0 blocks: a
  // compressed block of 4.1.5 is still zlib.
  EXPECT_EQ(h.compression, ver >= V(4, 1, 5) ? "lzma1" : "zlib");
  // The architectures are flag sets in this range only; from 6.3.0 on they are compared as text
  // instead.
  if (ver >= V(5, 1, 0) && ver < V(6, 3, 0)) {
    EXPECT_EQ(names(h.architectures_allowed_flags), w.architectures_allowed_flags);
    EXPECT_EQ(names(h.architectures_64bit_flags), w.architectures_64bit_flags);
  }
  if (ver >= V(6, 3, 0)) EXPECT_EQ(h.architectures_allowed, w.architectures_allowed);
  EXPECT_EQ(h.message_count, ver >= V(4, 2, 1) ? s.messages : 0u);
  // The count in the header and the entries really read have to agree, and both are 0 before
  // 4.2.1.
  EXPECT_EQ(d.custom_messages.size(), h.message_count);
  EXPECT_EQ(h.permission_count, ver >= V(4, 1, 0) ? s.permissions.size() : 0u);
  EXPECT_EQ(h.close_applications_filter_excludes,
            ver >= V(6, 4, 2) ? w.close_applications_filter_excludes : "");
  EXPECT_EQ(h.seven_zip_library_name, ver >= V(6, 5, 0) ? w.seven_zip_library_name : "");
  EXPECT_EQ(h.issig_key_count, ver >= V(6, 5, 0) ? s.issig_keys : 0u);

  // The ASSERTs on the sizes must come before the loops and the [0] accesses, which would
  // otherwise read past the end of a short list.
  ASSERT_EQ(d.languages.size(), s.languages.size());
  EXPECT_EQ(d.languages[0].name, s.languages[0].name);
  EXPECT_EQ(d.languages[0].language_name, s.languages[0].language_name);
  EXPECT_EQ(d.languages[0].language_id, s.languages[0].language_id);
  ASSERT_EQ(d.types.size(), s.types.size());
  for (size_t i = 0; i < s.types.size(); ++i) {
    EXPECT_EQ(d.types[i].name, s.types[i].name);
    EXPECT_EQ(d.types[i].description, s.types[i].description);
    EXPECT_EQ(d.types[i].setup_type, "user");
  }
  ASSERT_EQ(d.components.size(), s.components.size());
  for (size_t i = 0; i < s.components.size(); ++i) {
    EXPECT_EQ(d.components[i].name, s.components[i].name);
    EXPECT_EQ(d.components[i].types, s.components[i].types);
    EXPECT_EQ(d.components[i].size, s.components[i].size);
    EXPECT_EQ(names(d.components[i].flags), kept("component", s, s.components[i].flags));
  }
  ASSERT_EQ(d.tasks.size(), s.tasks.size());
  for (size_t i = 0; i < s.tasks.size(); ++i) {
    EXPECT_EQ(d.tasks[i].name, s.tasks[i].name);
    EXPECT_EQ(d.tasks[i].group_description, s.tasks[i].group_description);
    EXPECT_EQ(names(d.tasks[i].flags), kept("task", s, s.tasks[i].flags));
  }
  ASSERT_EQ(d.directories.size(), s.dirs.size());
  for (size_t i = 0; i < s.dirs.size(); ++i) {
    EXPECT_EQ(d.directories[i].name, s.dirs[i].name);
    // Older versions store no permission index, and -1 says so; 0 would name the first permission
    // entry.
    EXPECT_EQ(d.directories[i].permission, ver >= V(4, 1, 0) ? s.dirs[i].permission : -1);
    EXPECT_EQ(names(d.directories[i].flags), kept("dir", s, s.dirs[i].flags));
  }
  ASSERT_EQ(d.files.size(), s.files.size());
  for (size_t i = 0; i < s.files.size(); ++i) {
    const auto& f = d.files[i];
    EXPECT_EQ(f.source, s.files[i].source);
    EXPECT_EQ(f.destination, s.files[i].destination);
    EXPECT_EQ(f.data_index, s.files[i].data_index);
    EXPECT_EQ(f.file_type, s.files[i].file_type);
    EXPECT_EQ(names(f.flags), kept("file", s, s.files[i].flags));
    expect_conditions(s.files[i].conditions, f.conditions, ver);
  }
  ASSERT_EQ(d.icons.size(), s.icons.size());
  for (size_t i = 0; i < s.icons.size(); ++i) {
    EXPECT_EQ(d.icons[i].name, s.icons[i].name);
    EXPECT_EQ(d.icons[i].filename, s.icons[i].filename);
    EXPECT_EQ(d.icons[i].show_command, s.icons[i].show_command);
    expect_conditions(s.icons[i].conditions, d.icons[i].conditions, ver);
  }
  ASSERT_EQ(d.ini_entries.size(), s.ini.size());
  for (size_t i = 0; i < s.ini.size(); ++i) {
    EXPECT_EQ(d.ini_entries[i].filename, s.ini[i].filename);
    EXPECT_EQ(d.ini_entries[i].section, s.ini[i].section);
    EXPECT_EQ(d.ini_entries[i].key, s.ini[i].key);
    EXPECT_EQ(d.ini_entries[i].value, s.ini[i].value);
    EXPECT_EQ(names(d.ini_entries[i].flags), kept("ini", s, s.ini[i].flags));
  }
  ASSERT_EQ(d.registry_entries.size(), s.registry.size());
  for (size_t i = 0; i < s.registry.size(); ++i) {
    const auto& r = d.registry_entries[i];
    EXPECT_EQ(r.subkey, s.registry[i].subkey);
    EXPECT_EQ(r.value_name, s.registry[i].value_name);
    // The raw bytes and the decoded text are both checked, since the entry keeps the two side by
    // side.
    EXPECT_EQ(r.value_data, s.registry[i].data);
    EXPECT_EQ(r.value_text, decoded(s.registry[i].data, s.unicode));
    EXPECT_EQ(r.root, s.registry[i].root);
    EXPECT_EQ(r.type_name, "string");
    EXPECT_EQ(names(r.flags), kept("registry", s, s.registry[i].flags));
  }
  ASSERT_EQ(d.install_deletes.size(), s.install_deletes.size());
  ASSERT_EQ(d.uninstall_deletes.size(), s.uninstall_deletes.size());
  // Equal sizes don't prove that there is an entry. The spec must hold at least one language, one
  // delete entry and one run entry of each kind for the [0] accesses here.
  EXPECT_EQ(d.install_deletes[0].name, s.install_deletes[0].name);
  EXPECT_EQ(d.install_deletes[0].kind, "files");
  EXPECT_EQ(d.uninstall_deletes[0].kind, "files and subfolders");
  ASSERT_EQ(d.run_entries.size(), s.run.size());
  ASSERT_EQ(d.uninstall_run_entries.size(), s.uninstall_run.size());
  EXPECT_EQ(d.run_entries[0].filename, s.run[0].filename);
  EXPECT_EQ(d.run_entries[0].parameters, s.run[0].parameters);
  EXPECT_EQ(names(d.run_entries[0].flags), kept("run", s, s.run[0].flags));
  EXPECT_EQ(d.uninstall_run_entries[0].run_once_id, s.uninstall_run[0].run_once_id);
  EXPECT_EQ(d.run_entries[0].wait, "wait until terminated");

  ASSERT_EQ(d.data_entries.size(), s.payloads.size());
  for (size_t i = 0; i < s.payloads.size(); ++i) {
    const DataEntry& e = d.data_entries[i];
    EXPECT_EQ(e.file_size, s.payloads[i].bytes.size());
    EXPECT_EQ(e.timestamp, s.payloads[i].timestamp);
    std::vector<std::string> flags = s.payloads[i].flags;
    // The payload's own flags don't say whether its chunk is compressed; that follows from the
    // method chosen for setup-1.
    if (s.setup1 != testing::InnoMethod::Stored) flags.push_back("ChunkCompressed");
    std::vector<std::string> want = kept("data", s, flags);
    // Before 4.2.5 the flag is expected for every entry, even with a Stored setup-1. It is added
    // after kept because these versions don't store it, so kept has already dropped it.
    if (ver < V(4, 2, 5)) want.push_back("ChunkCompressed");
    EXPECT_EQ(names(e.flags), want);
    // Each limit is the first version with the next kind: 5.3.8 still has MD5, 5.3.9 has SHA-1,
    // and 6.4.0 starts SHA-256. Reading the wrong kind would shift all the fields behind it, as
    // the digests differ in length.
    const auto kind = ver < V(4, 0, 1)   ? DataChecksum::Kind::Adler32
                      : ver < V(4, 2, 0) ? DataChecksum::Kind::Crc32
                      : ver < V(5, 3, 9) ? DataChecksum::Kind::Md5
                      : ver < V(6, 4, 0) ? DataChecksum::Kind::Sha1
                                         : DataChecksum::Kind::Sha256;
    EXPECT_EQ(e.checksum.kind, kind);
  }
}

// Many entries are the first version of a changed layout, often next to the last one before it,
// such as 4.1.4 and 4.1.5. A new version limit in the checks above needs its version here to be
// tested.
const std::vector<uint32_t> kMatrix = {
    V(4, 0, 0),    V(4, 0, 1),  V(4, 0, 3),     V(4, 0, 5),    V(4, 0, 9),    V(4, 0, 10),
    V(4, 0, 11),   V(4, 1, 0),  V(4, 1, 4),     V(4, 1, 5),    V(4, 1, 6),    V(4, 1, 8),
    V(4, 2, 0),    V(4, 2, 1),  V(4, 2, 2),     V(4, 2, 3),    V(4, 2, 4),    V(4, 2, 5),
    V(4, 2, 6),    V(5, 0, 0),  V(5, 0, 4),     V(5, 1, 0),    V(5, 1, 2),    V(5, 1, 7),
    V(5, 1, 10),   V(5, 1, 13), V(5, 2, 0),     V(5, 2, 1),    V(5, 2, 3),    V(5, 2, 5),
    V(5, 3, 0),    V(5, 3, 3),  V(5, 3, 5),     V(5, 3, 6),    V(5, 3, 7),    V(5, 3, 8),
    V(5, 3, 9),    V(5, 3, 10), V(5, 3, 10, 1), V(5, 4, 2),    V(5, 4, 2, 1), V(5, 5, 0),
    V(5, 5, 0, 1), V(5, 5, 6),  V(5, 5, 7),     V(5, 5, 7, 1), V(5, 6, 0),    V(5, 6, 1),
    V(5, 7, 0),    V(6, 0, 0),  V(6, 1, 0),     V(6, 3, 0),    V(6, 4, 0),    V(6, 4, 0, 1),
    V(6, 4, 1),    V(6, 4, 2),  V(6, 4, 3),     V(6, 5, 0),    V(6, 5, 2),    V(6, 6, 0),
    V(6, 6, 1),    V(6, 7, 0),  V(7, 0, 0, 3)};

TEST(InnoParser, FullPresetReadsExactlyInEveryVersion) {
  for (uint32_t ver : kMatrix) {
    for (bool unicode : {false, true}) {
      // ANSI setup data ends with 6.3.0; from there on only the Unicode form is written.
      if (!unicode && ver >= V(6, 3, 0)) continue;
      SCOPED_TRACE(version_name(ver) + (unicode ? " Unicode" : " ANSI"));
      FixtureSpec s = inno_preset("full", ver, unicode);
      auto d = parse_bytes(write_inno_installer(s).bytes);
      ASSERT_TRUE(d.has_value()) << d.error().message;
      EXPECT_EQ(d->version.version, ver);
      EXPECT_EQ(d->version.unicode, unicode);
      EXPECT_EQ(d->extra_file_flags, 0u);
      // Nothing left over in either block is the strongest sign of a right layout. A field read
      // with the wrong width could still give plausible records but would leave bytes behind.
      EXPECT_EQ(d->header_unread_bytes, 0u);
      EXPECT_EQ(d->data_unread_bytes, 0u);
      EXPECT_FALSE(d->note.has_value()) << *d->note;
      expect_records_match(s, *d);
    }
  }
}

TEST(InnoParser, ExtraFileFlagTakesTheSecondAttempt) {
  for (uint32_t ver : {V(5, 2, 5), V(5, 5, 7), V(6, 4, 1)}) {
    SCOPED_TRACE(version_name(ver));
    FixtureSpec s = inno_preset("full", ver, true);
    // Must run after the preset, because it changes the file entries that the preset made.
    testing::inno_set_extra_file_flag(s);
    auto d = parse_bytes(write_inno_installer(s).bytes);
    ASSERT_TRUE(d.has_value());
    // 1 means that the reading with one more file flag was taken; no note is expected, because
    // that reading fits exactly.
    EXPECT_EQ(d->extra_file_flags, 1u);
    EXPECT_FALSE(d->note.has_value());
    ASSERT_EQ(d->files.size(), 4u);
    // The names come in bit order, so the extra flag, which lies behind the known ones, is the
    // last.
    EXPECT_EQ(names(d->files[2].flags).back(), "UndocumentedOption");
    // A neighbouring entry must keep its own flags. If the flag set were read with the wrong
    // width, the entries after the first would be out of step.
    EXPECT_EQ(names(d->files[1].flags), std::vector<std::string>{"IgnoreVersion"});
  }
  // From 6.5.0 the 34 flags leave room in their fifth byte, and from 6.7.0
  // the set is padded to eight: the extra bit fits the standard layout.
  for (uint32_t ver : {V(6, 6, 1), V(7, 0, 0, 3)}) {
    SCOPED_TRACE(version_name(ver));
    FixtureSpec s = inno_preset("full", ver, true);
    testing::inno_set_extra_file_flag(s);
    auto d = parse_bytes(write_inno_installer(s).bytes);
    ASSERT_TRUE(d.has_value());
    // 34 flags in 5 bytes leave 6 bits free, so the extra bit doesn't make the record longer and
    // the first attempt already reads everything.
    EXPECT_EQ(d->extra_file_flags, 0u);
    EXPECT_FALSE(d->note.has_value());
    EXPECT_EQ(names(d->files[2].flags), kept("file", s, s.files[2].flags));
  }
}

// Data that only another layout reads: 5.5.7 laid out as 5.6.0, and 5.3.10,
// 5.4.2 and 5.5.0 laid out as their ".1" releases.
TEST(InnoParser, AlternativeLayoutsAfterTheStandardOnes) {
  struct Case {
    // The first number goes into the identification text; the second decides how the records are
    // written.
    uint32_t version, layout;
    bool unicode;
  } cases[] = {{V(5, 5, 7), V(5, 6, 0), true},      {V(5, 3, 10), V(5, 3, 10, 1), false},
               {V(5, 3, 10), V(5, 3, 10, 1), true}, {V(5, 4, 2), V(5, 4, 2, 1), false},
               {V(5, 4, 2), V(5, 4, 2, 1), true},   {V(5, 5, 0), V(5, 5, 0, 1), false},
               {V(5, 5, 0), V(5, 5, 0, 1), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(version_name(c.version) + (c.unicode ? " Unicode" : " ANSI"));
    FixtureSpec s = inno_preset("full", c.version, c.unicode);
    s.layout_version = c.layout;
    auto d = parse_bytes(write_inno_installer(s).bytes);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->version.version, c.version);
    // The version and its text stay as the file states them. Only layout_version shows that the
    // records were read in another layout.
    EXPECT_EQ(d->version.text, testing::inno_identification(c.version, c.unicode));
    EXPECT_EQ(d->layout_version, c.layout);
    EXPECT_FALSE(d->note.has_value()) << *d->note;
    EXPECT_EQ(d->files.size(), 4u);
    EXPECT_EQ(d->data_entries.size(), 3u);

    // The standard layout, when it reads, is taken first.
    auto plain = parse_bytes(write_inno_installer(inno_preset("full", c.version, c.unicode)).bytes);
    ASSERT_TRUE(plain.has_value());
    // Without the override the announced layout fits, so the alternative must not be chosen even
    // though it is known for this version.
    EXPECT_EQ(plain->layout_version, c.version);
  }
}

// Setup data 6.5.0 and later: the encryption header between the
// identification and the first block.
TEST(InnoParser, EncryptionHeader) {
  FixtureSpec s = inno_preset("full", V(6, 5, 2), true);
  testing::inno_set_encrypted(s);
  auto f = write_inno_installer(s);
  auto d = parse_bytes(f.bytes);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->encryption, EncryptionUse::Files);
  EXPECT_TRUE(d->header->encryption_used);
  EXPECT_TRUE(d->header->has_password);
  EXPECT_EQ(names(d->header->options),
            (std::vector<std::string>{"DisableStartupPrompt", "CreateAppDir", "AlwaysRestart",
                                      "Password", "CloseApplications"}));
  // The first block moves back by the 64-byte identification and the 53-byte encryption header.
  EXPECT_EQ(d->header_block.offset, f.layout.setup0_offset + 64 + 53);

  s = inno_preset("minimal", V(6, 5, 2), true);
  EXPECT_FALSE(parse_bytes(write_inno_installer(s).bytes)->header->encryption_used);

  // The spec is the minimal one without encryption: the header is there from 6.5.0 on in any case,
  // and its CRC is checked even if nothing is encrypted.
  s.break_encryption_header_crc = true;
  f = write_inno_installer(s);
  EXPECT_EQ(parse_bytes(f.bytes).error().message,
            fmt::format("setup-0 encryption header CRC32 mismatch at 0x{:X}",
                        f.layout.encryption_header_offset));
  // Mended first, because a CRC mismatch would be reported before the use of encryption is looked
  // at.
  s.break_encryption_header_crc = false;
  // With use 2 the setup data can't be read at all, unlike the encrypted files above, whose header
  // and lists still parse. It is therefore a failure, not a note.
  s.encryption_use = 2;
  EXPECT_EQ(parse_bytes(write_inno_installer(s).bytes).error().message,
            "the setup data itself is encrypted (Encryption=full); it can't be read without the "
            "password");
  s.encryption_use = 7;
  EXPECT_EQ(parse_bytes(write_inno_installer(s).bytes).error().message,
            "setup-0 encryption header names an unknown use of encryption (7)");
}

TEST(InnoParser, LayoutAttemptsAndNotes) {
  // Attempt 0 leaves 12 bytes, attempt 1 fails: the first reading with a note.
  FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
  // Extra bytes behind the last record: the standard reading succeeds but doesn't use up the
  // block, which is what starts the second attempt.
  s.header_block_tail = InnoBytes(12, 0xAB);
  auto d = parse_bytes(write_inno_installer(s).bytes);
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(d->header.has_value());
  EXPECT_EQ(d->header_unread_bytes, 12u);
  EXPECT_EQ(d->extra_file_flags, 0u);
  EXPECT_EQ(d->note,
            "setup-0 layout for Inno Setup Setup Data (6.0.0) (u): 12 unread bytes at "
            "the end of the header block");

  // A [Files] count beyond the bytes left: no header, the count message.
  s = inno_preset("minimal", V(6, 0, 0), true);
  // Far more entries than the block has bytes for, so the count has to be refused before anything
  // is reserved for it.
  s.file_count_override = 100000000;
  d = parse_bytes(write_inno_installer(s).bytes);
  // The block itself was read, so this is a result with a note and not a ParseFailure. Callers
  // must check header before they use it.
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->header.has_value());
  EXPECT_TRUE(d->files.empty());
  EXPECT_FALSE(d->data_block.has_value());
  EXPECT_EQ(d->note,
            "setup-0 layout for Inno Setup Setup Data (6.0.0) (u): file count 100000000 "
            "exceeds the header data");

  // A broken data block: header and lists, no data entries, the chunk message.
  s = inno_preset("full", V(6, 0, 0), true);
  s.break_data_block_chunk_crc = true;
  // Kept in a variable because the expected message needs the offset of the data block.
  auto f = write_inno_installer(s);
  d = parse_bytes(f.bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->header.has_value());
  EXPECT_EQ(d->files.size(), 4u);
  EXPECT_FALSE(d->data_block.has_value());
  EXPECT_TRUE(d->data_entries.empty());
  char want[128];
  // The first chunk starts 9 bytes into the data block, behind the block header, so the reported
  // file offset is data_block_offset + 9.
  std::snprintf(want, sizeof want,
                "setup-0 data block: block chunk 0 CRC32 mismatch (file offset 0x%llX)",
                static_cast<unsigned long long>(f.layout.data_block_offset + 9));
  EXPECT_EQ(d->note, want);

  // Data entries that end early replace the note and keep none.
  s = inno_preset("full", V(6, 0, 0), true);
  auto contents = write_inno_installer(s);
  // The block is intact and decompresses, but 40 bytes are too few for the data entries, so the
  // error comes from reading the records.
  s.data_block_contents = InnoBytes(40, 0);
  d = parse_bytes(write_inno_installer(s).bytes);
  ASSERT_TRUE(d.has_value());
  // All or nothing: entries read before the data ran out are not kept either.
  EXPECT_TRUE(d->data_entries.empty());
  ASSERT_TRUE(d->note.has_value());
  EXPECT_TRUE(d->note->starts_with("file location entries: header data ends early")) << *d->note;
}

TEST(InnoParser, BlockInfoAndDataEntryPlaces) {
  FixtureSpec s = inno_preset("full", V(6, 0, 0), true);
  // Solid puts all payloads into one chunk, so the entries share its offset and size and differ
  // only in their place inside it.
  s.solid = true;
  auto f = write_inno_installer(s);
  auto d = parse_bytes(f.bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->setup0_offset, f.layout.setup0_offset);
  EXPECT_EQ(d->header_block.offset, f.layout.header_block_offset);
  EXPECT_EQ(d->header_block.block_size, f.layout.header_block_size);
  EXPECT_EQ(d->header_block.compression_name, "Lzma1");
  ASSERT_TRUE(d->data_block.has_value());
  EXPECT_EQ(d->data_block->offset, f.layout.data_block_offset);
  EXPECT_EQ(d->loader_table.setup1_offset, f.layout.setup1_offset);
  ASSERT_EQ(f.layout.chunks.size(), 1u);
  // Running total of the file sizes. In a solid chunk each file begins where the one before it
  // ends, so the first has file_offset 0 and the second the size of the first.
  uint64_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    const DataEntry& e = d->data_entries[i];
    // chunk_offset counts from the start of setup-1, while the writer's layout gives places in the
    // whole file.
    EXPECT_EQ(f.layout.setup1_offset + e.chunk_offset, f.layout.chunks[0].offset);
    EXPECT_EQ(e.chunk_size, f.layout.chunks[0].size);
    EXPECT_EQ(e.file_offset, at);
    at += e.file_size;
  }
}

// Returns "parsed" on success, which matches none of the expected messages, so a spec that
// unexpectedly reads makes the comparison fail.
std::string parse_failure(const FixtureSpec& s) {
  auto d = parse_bytes(write_inno_installer(s).bytes);
  if (d.has_value()) return "parsed";
  return d.error().message;
}

TEST(InnoParser, FatalFailures) {
  FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
  // Replaces just the identification text; the data behind it is still 6.0.0. The version is well
  // formed here, so the message says that it is too old, not that it is unknown.
  s.version_text = "Inno Setup Setup Data (3.0.5)";
  EXPECT_EQ(parse_failure(s),
            "setup data version Inno Setup Setup Data (3.0.5) is older than this reader "
            "supports (4.0.0+)");

  s = inno_preset("minimal", V(6, 0, 0), true);
  s.version_text = "My Setup Data\x01";
  auto f = write_inno_installer(s);
  char want[160];
  // The quoted text is 32 characters long: 13 of the text, then 19 dots for the 0x01 byte and the
  // zeros behind it. Unprintable bytes must not reach the message as they are.
  std::snprintf(want, sizeof want, "no recognised setup data version at 0x%llX (found '%s')",
                static_cast<unsigned long long>(f.layout.setup0_offset),
                (std::string("My Setup Data") + std::string(19, '.')).c_str());
  EXPECT_EQ(parse_bytes(f.bytes).error().message, want);

  s = inno_preset("minimal", V(6, 0, 0), true);
  s.break_header_block_crc = true;
  f = write_inno_installer(s);
  std::snprintf(want, sizeof want, "setup-0 header block: block header CRC32 mismatch at 0x%llX",
                static_cast<unsigned long long>(f.layout.header_block_offset));
  auto d = parse_bytes(f.bytes);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message, want);
  // The loader table had already been read when the block failed, so the failure carries it for
  // the caller to report.
  EXPECT_TRUE(d.error().loader_table.has_value());

  // No table at all.
  testing::PeSpec pe = testing::basic_pe();
  d = parse_bytes(testing::build_pe(pe));
  ASSERT_FALSE(d.has_value());
  // Without a table there is nothing to carry, which lets a caller tell a file with no loader
  // table from one with damaged setup data.
  EXPECT_FALSE(d.error().loader_table.has_value());
}

TEST(InnoParser, HugeCountsAllocateNothing) {
  // A block that decompresses past 64 MiB stops at the limit.
  FixtureSpec s = inno_preset("minimal", V(6, 0, 0), true);
  // Zeros compress very well, so the stored size stays below the block limit and only a limit on
  // the output can stop this one.
  s.header_block_contents = InnoBytes(67108864 + 4096, 0);
  EXPECT_EQ(parse_failure(s), "setup-0 header block: decompressed data exceeds 67108864 bytes");

  // A pre-4.0.9 payload size near 4 GiB is computed without wrapping.
  s = inno_preset("minimal", V(4, 0, 8), false);
  // The size excludes the chunk CRCs: 4294967280 bytes make 1048576 chunks, so 4194304 bytes are
  // added and the sum is 4299161584. In 32 bits it would wrap to a small number and pass the
  // limit.
  s.header_block_stored_size = 0xFFFFFFF0u;
  EXPECT_EQ(parse_failure(s), "setup-0 header block: block of 4299161584 bytes (limit 67108864)");

  // A 6.7.0 stored size beyond 32 bits is refused whole, not cut to 32.
  s = inno_preset("minimal", V(6, 7, 0), true);
  // This is 4294967296 + 16. Cut to 32 bits it would be 16, well inside the limit.
  s.header_block_stored_size = 0x100000010ull;
  EXPECT_EQ(parse_failure(s), "setup-0 header block: block of 4294967312 bytes (limit 67108864)");
}

}  // namespace
}  // namespace tarnsight::inno::test
