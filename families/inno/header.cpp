/*
 * Decodes the setup header record in one forward pass in which the version and the text kind
 * decide which fields exist, how wide they are and where they sit. The order of the reads is
 * therefore the stored layout: a step moved, dropped or given the wrong version bound shifts
 * everything read after it. Texts and raw blocks come first, then the entry counts, then
 * fixed-size settings, and the packed option flags last. The bit order of those flags is built per
 * version by a separate function, and a few results are derived from them at the end.
 */
#include "families/inno/header.h"

namespace tarnsight::inno {

namespace {

constexpr uint32_t v(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  return pack_version(a, b, c, d);
}

// "Up to 6.4.0" includes 6.4.0 itself and no later fourth number.
constexpr uint32_t kLastWindowOptions = 0x06040000;

// A byte outside 0 to 2 gives a text instead of an error, so the rest of the header can still be
// read.
std::string_view three_way(uint8_t b) {
  switch (b) {
    case 0:
      return "auto";
    case 1:
      return "no";
    case 2:
      return "yes";
    default:
      return "unknown value";
  }
}

// Before 5.3.7 only the first three names count, so byte 3 is "unknown value" there and "lowest"
// from 5.3.7 on. The test against count also keeps the index inside the array.
std::string_view privileges_name(uint8_t b, uint32_t version) {
  static constexpr std::string_view names[] = {"none", "poweruser", "admin", "lowest"};
  uint8_t count = version >= v(5, 3, 7) ? 4 : 3;
  return b < count ? names[b] : "unknown value";
}

// The numbering changed between versions, so the byte means nothing without the version: 2 is
// lzma1 up to 4.2.5 but bzip2 from 4.2.6, and 0 is zlib before 4.2.5 but stored from then on. The
// tests run from newest to oldest, which is why each needs only a lower bound.
std::string_view compression_name(uint8_t b, uint32_t version) {
  if (version >= v(5, 3, 9)) {
    static constexpr std::string_view n[] = {"stored", "zlib", "bzip2", "lzma1", "lzma2"};
    return b < 5 ? n[b] : "unknown value";
  }
  if (version >= v(4, 2, 6)) {
    static constexpr std::string_view n[] = {"stored", "zlib", "bzip2", "lzma1"};
    return b < 4 ? n[b] : "unknown value";
  }
  if (version >= v(4, 2, 5)) {
    static constexpr std::string_view n[] = {"stored", "bzip2", "lzma1"};
    return b < 3 ? n[b] : "unknown value";
  }
  static constexpr std::string_view n[] = {"zlib", "bzip2", "lzma1"};
  return b < 3 ? n[b] : "unknown value";
}

// The order of the calls is the bit order. Arm64 comes last, so the bits of the older names are
// the same in every version that stores this set.
FlagOrder<Architecture> architecture_names(uint32_t version) {
  FlagOrder<Architecture> n;
  n.add(Architecture::Unknown);
  n.add(Architecture::X86);
  n.add(Architecture::X64);
  n.add(Architecture::Ia64);
  n.add_if(version >= v(5, 6, 0), Architecture::Arm64);
  return n;
}

}  // namespace

// Each name added takes the next bit, so a name left out moves all later ones down. AllowNoIcons
// is bit 5 in 5.3.2, after Uninstallable and the two page options, but bit 2 in 5.3.10, where
// those three are gone. A new option must go in at its stored position, with the exact version
// range in which it is stored.
FlagOrder<SetupOption> header_option_names(uint32_t version, bool unicode) {
  const bool window = version <= kLastWindowOptions;
  FlagOrder<SetupOption> n;
  n.add(SetupOption::DisableStartupPrompt);
  n.add_if(version < v(5, 3, 10), SetupOption::Uninstallable);
  n.add(SetupOption::CreateAppDir);
  n.add_if(version < v(5, 3, 3), SetupOption::DisableDirPage);
  n.add_if(version < v(5, 3, 3), SetupOption::DisableProgramGroupPage);
  n.add(SetupOption::AllowNoIcons);
  n.add(SetupOption::AlwaysRestart);
  n.add(SetupOption::AlwaysUsePersonalGroup);
  n.add_if(window, SetupOption::WindowVisible);
  n.add_if(window, SetupOption::WindowShowCaption);
  n.add_if(window, SetupOption::WindowResizable);
  n.add_if(window, SetupOption::WindowStartMaximized);
  n.add(SetupOption::EnableDirDoesntExistWarning);
  n.add_if(version < v(4, 1, 2), SetupOption::DisableAppendDir);
  n.add(SetupOption::Password);
  n.add(SetupOption::AllowRootDirectory);
  n.add(SetupOption::DisableFinishedPage);
  n.add_if(version < v(5, 6, 1), SetupOption::ChangesAssociations);
  n.add_if(version < v(5, 3, 8), SetupOption::CreateUninstallRegKey);
  // From 6.7.0 five of the UsePrevious options are texts of the header instead.
  const bool use_previous = version < v(6, 7, 0);
  n.add_if(use_previous, SetupOption::UsePreviousAppDir);
  // This one follows the window range although it stands among the UsePrevious options; grouping
  // it with the other window options would swap bits.
  n.add_if(window, SetupOption::BackColorHorizontal);
  n.add_if(use_previous, SetupOption::UsePreviousGroup);
  n.add(SetupOption::UpdateUninstallLogAppName);
  n.add_if(use_previous, SetupOption::UsePreviousSetupType);
  n.add(SetupOption::DisableReadyMemo);
  n.add(SetupOption::AlwaysShowComponentsList);
  n.add(SetupOption::FlatComponentsList);
  n.add(SetupOption::ShowComponentSizes);
  n.add_if(use_previous, SetupOption::UsePreviousTasks);
  n.add(SetupOption::DisableReadyPage);
  n.add(SetupOption::AlwaysShowDirOnReadyPage);
  n.add(SetupOption::AlwaysShowGroupOnReadyPage);
  // read_setup_header takes the compression from this bit for versions before 4.1.5; later ones
  // store a method byte instead.
  n.add_if(version < v(4, 1, 5), SetupOption::BzipUsed);
  n.add(SetupOption::AllowUNCPath);
  n.add(SetupOption::UserInfoPage);
  n.add_if(use_previous, SetupOption::UsePreviousUserInfo);
  n.add(SetupOption::UninstallRestartComputer);
  n.add(SetupOption::RestartIfNeededByRun);
  n.add(SetupOption::ShowTasksTreeLines);
  n.add_if(version < v(4, 0, 10), SetupOption::ShowLanguageDialog);
  n.add_if(version >= v(4, 0, 1) && version < v(4, 0, 10), SetupOption::DetectLanguageUsingLocale);
  n.add_if(version >= v(4, 0, 9), SetupOption::AllowCancelDuringInstall);
  n.add_if(version >= v(4, 1, 3), SetupOption::WizardImageStretch);
  n.add_if(version >= v(4, 1, 8), SetupOption::AppendDefaultDirName);
  n.add_if(version >= v(4, 1, 8), SetupOption::AppendDefaultGroupName);
  n.add_if(version >= v(4, 2, 2) && version < v(6, 5, 0), SetupOption::EncryptionUsed);
  n.add_if(version >= v(5, 0, 4) && version < v(5, 6, 1), SetupOption::ChangesEnvironment);
  // Stored only in ANSI setups, so from 5.1.13 on SetupLogging and all names after it sit one bit
  // lower in a Unicode setup of the same version.
  n.add_if(version >= v(5, 1, 7) && !unicode, SetupOption::ShowUndisplayableLanguages);
  n.add_if(version >= v(5, 1, 13), SetupOption::SetupLogging);
  n.add_if(version >= v(5, 2, 1), SetupOption::SignedUninstaller);
  n.add_if(version >= v(5, 3, 8), SetupOption::UsePreviousLanguage);
  n.add_if(version >= v(5, 3, 9), SetupOption::DisableWelcomePage);
  n.add_if(version >= v(5, 5, 0), SetupOption::CloseApplications);
  n.add_if(version >= v(5, 5, 0), SetupOption::RestartApplications);
  n.add_if(version >= v(5, 5, 0), SetupOption::AllowNetworkDrive);
  n.add_if(version >= v(5, 5, 7), SetupOption::ForceCloseApplications);
  n.add_if(version >= v(6, 0, 0), SetupOption::AppNameHasConsts);
  n.add_if(version >= v(6, 0, 0), SetupOption::UsePreviousPrivileges);
  n.add_if(version >= v(6, 0, 0) && version < v(6, 6, 0), SetupOption::WizardResizable);
  n.add_if(version >= v(6, 3, 0), SetupOption::UninstallLogging);
  n.add_if(version >= v(6, 6, 0), SetupOption::WizardModern);
  n.add_if(version >= v(6, 6, 0), SetupOption::WizardBorderStyled);
  n.add_if(version >= v(6, 6, 0), SetupOption::WizardKeepAspectRatio);
  n.add_if(version >= v(6, 6, 0) && version < v(6, 7, 0), SetupOption::WizardLightButtonsUnstyled);
  n.add_if(version >= v(6, 7, 0), SetupOption::RedirectionGuard);
  n.add_if(version >= v(6, 7, 0), SetupOption::WizardBevelsHidden);
  // From 6.7.0 the set is stored as 57 flags (8 bytes) whatever it holds.
  if (version >= v(6, 7, 0)) n.pad_to(57);
  // A Unicode 6.7.0 set has 42 names here, which alone would need only 6 bytes; without the
  // padding the reader would stop 2 bytes short of the end of the set.
  return n;
}

Read<SetupHeader> read_setup_header(SetupReader& r, uint32_t version, bool unicode) {
  SetupHeader h;
  auto skip = [&](uint64_t n) { return read_bytes(r, n); };
  // Reads the whole block, since that is what moves the reader past it, but keeps only its length
  // in bytes.
  auto raw_size = [&](uint64_t& size) -> Expected<void, std::string> {
    auto raw = read_raw_string(r);
    if (!raw) return unexpected(std::move(raw).error());
    size = raw->size();
    return {};
  };
  // The one raw block whose bytes are kept. They are copied undecoded, because the script is
  // binary data and not text.
  auto code = [&]() -> Expected<void, std::string> {
    auto raw = read_raw_string(r);
    if (!raw) return unexpected(std::move(raw).error());
    h.compiled_code.assign(raw->begin(), raw->end());
    return {};
  };

  TRY_ASSIGN(h.app_name, read_text(r));
  TRY_ASSIGN(h.app_versioned_name, read_text(r));
  TRY_ASSIGN(h.app_id, read_text(r));
  TRY_ASSIGN(h.app_copyright, read_text(r));
  TRY_ASSIGN(h.app_publisher, read_text(r));
  TRY_ASSIGN(h.app_publisher_url, read_text(r));
  // Fields that came with later versions are stored between older ones, so each test has to stay
  // at its place in the sequence.
  if (version >= v(5, 1, 13)) {
    TRY_ASSIGN(h.app_support_phone, read_text(r));
  }
  TRY_ASSIGN(h.app_support_url, read_text(r));
  TRY_ASSIGN(h.app_updates_url, read_text(r));
  TRY_ASSIGN(h.app_version, read_text(r));
  TRY_ASSIGN(h.default_dir_name, read_text(r));
  TRY_ASSIGN(h.default_group_name, read_text(r));
  TRY_ASSIGN(h.base_filename, read_text(r));
  // Before 5.2.5 the licence and info texts stand here and the compiled code follows the user info
  // texts. From 5.2.5 all four blocks come after the last text, so the tests further down use the
  // opposite condition and each block is read exactly once.
  if (version < v(5, 2, 5)) {
    TRY(raw_size(h.license_size));
    TRY(raw_size(h.info_before_size));
    TRY(raw_size(h.info_after_size));
  }
  TRY_ASSIGN(h.uninstall_files_dir, read_text(r));
  TRY_ASSIGN(h.uninstall_display_name, read_text(r));
  TRY_ASSIGN(h.uninstall_display_icon, read_text(r));
  TRY_ASSIGN(h.app_mutex, read_text(r));
  TRY_ASSIGN(h.default_user_info_name, read_text(r));
  TRY_ASSIGN(h.default_user_info_org, read_text(r));
  TRY_ASSIGN(h.default_user_info_serial, read_text(r));
  if (version < v(5, 2, 5)) TRY(code());
  if (version >= v(4, 2, 4)) {
    TRY_ASSIGN(h.app_readme_file, read_text(r));
    TRY_ASSIGN(h.app_contact, read_text(r));
    TRY_ASSIGN(h.app_comments, read_text(r));
    TRY_ASSIGN(h.app_modify_path, read_text(r));
  }
  if (version >= v(5, 3, 8)) {
    TRY_ASSIGN(h.create_uninstall_registry_key, read_text(r));
  }
  if (version >= v(5, 3, 10)) {
    TRY_ASSIGN(h.uninstallable, read_text(r));
  }
  if (version >= v(5, 5, 0)) {
    TRY_ASSIGN(h.close_applications_filter, read_text(r));
  }
  if (version >= v(5, 5, 6)) {
    TRY_ASSIGN(h.setup_mutex, read_text(r));
  }
  if (version >= v(5, 6, 1)) {
    TRY_ASSIGN(h.changes_environment, read_text(r));
    TRY_ASSIGN(h.changes_associations, read_text(r));
  }
  if (version >= v(6, 3, 0)) {
    TRY_ASSIGN(h.architectures_allowed, read_text(r));
    TRY_ASSIGN(h.architectures_install_in_64bit_mode, read_text(r));
  }
  if (version >= v(6, 4, 2)) {
    TRY_ASSIGN(h.close_applications_filter_excludes, read_text(r));
  }
  if (version >= v(6, 5, 0)) {
    TRY_ASSIGN(h.seven_zip_library_name, read_text(r));
  }
  // These five texts are read only to get past them, and their values are dropped. They take the
  // place of the option bits that header_option_names leaves out from the same version on.
  if (version >= v(6, 7, 0)) {
    // UsePreviousAppDir, UsePreviousGroup, UsePreviousSetupType,
    // UsePreviousTasks and UsePreviousUserInfo.
    for (int i = 0; i < 5; ++i) TRY(read_raw_string(r));
  }
  if (version >= v(5, 2, 5)) {
    TRY(raw_size(h.license_size));
    TRY(raw_size(h.info_before_size));
    TRY(raw_size(h.info_after_size));
  }
  // Present only from 5.2.1 up to, but not including, 5.3.10; the 8 bytes skipped further down
  // have the same range, so the two tests belong together.
  if (version >= v(5, 2, 1) && version < v(5, 3, 10)) TRY(read_raw_string(r));
  if (version >= v(5, 2, 5)) TRY(code());
  if (!unicode) TRY(skip(32));

  TRY_ASSIGN(h.language_count, read_u32(r));
  if (version >= v(4, 2, 1)) {
    TRY_ASSIGN(h.message_count, read_u32(r));
  }
  if (version >= v(4, 1, 0)) {
    TRY_ASSIGN(h.permission_count, read_u32(r));
  }
  // The order of the pointers is the stored order of the counts. The list is split in two because
  // the count added in 6.5.0 lies between the directory and the file count.
  for (uint32_t* count : {&h.type_count, &h.component_count, &h.task_count, &h.directory_count}) {
    TRY_ASSIGN(*count, read_u32(r));
  }
  if (version >= v(6, 5, 0)) {
    TRY_ASSIGN(h.issig_key_count, read_u32(r));
  }
  for (uint32_t* count : {&h.file_count, &h.data_entry_count, &h.icon_count, &h.ini_entry_count,
                          &h.registry_entry_count, &h.install_delete_count,
                          &h.uninstall_delete_count, &h.run_count, &h.uninstall_run_count}) {
    TRY_ASSIGN(*count, read_u32(r));
  }
  if (version >= v(7, 0, 0)) TRY(skip(4));
  TRY_ASSIGN(h.min_version, read_version_range(r));
  // The bound is inclusive, as for the window options, so 6.4.0 itself still has these 8 bytes.
  // The three skips add up for old versions: 16 bytes in 5.0.3, 12 in 5.5.6 and 8 in 6.3.0.
  if (version <= kLastWindowOptions) TRY(skip(8));
  if (version < v(5, 5, 7)) TRY(skip(4));
  if (version < v(5, 0, 4)) TRY(skip(4));
  // Wizard style and size; from 6.6.0 the size comes first and the style byte
  // says light or dark.
  if (version >= v(6, 0, 0)) TRY(skip(9));
  if (version >= v(5, 5, 7)) TRY(skip(1));
  // Wizard image background colours: two from 6.5.2, dark ones as well from
  // 6.6.0, the wizard's own pair from 6.7.0; then the image opacities and,
  // from 6.7.0, how light controls are styled.
  if (version >= v(6, 7, 0)) {
    // Six colours of 4 bytes make 24, followed by two opacity bytes and one for the control style,
    // 27 in all. In the next branch 6.6.0 skips 16 bytes and 6.6.1 skips 17.
    TRY(skip(24 + 2 + 1));
  } else if (version >= v(6, 6, 0)) {
    TRY(skip(16 + (version >= v(6, 6, 1) ? 1 : 0)));
  } else if (version >= v(6, 5, 2)) {
    TRY(skip(8));
  }
  // The password test; from 6.5.0 it is in the encryption header instead.
  if (version < v(4, 2, 0)) {
    TRY(skip(4));
  } else if (version < v(5, 3, 9)) {
    // The size grows with the version: 4 bytes before 4.2.0, 16 in 4.2.0 and 4.2.1, 24 from 4.2.2,
    // 28 from 5.3.9, 48 from 6.4.0 and none from 6.5.0.
    TRY(skip(version >= v(4, 2, 2) ? 24 : 16));
  } else if (version < v(6, 4, 0)) {
    TRY(skip(28));
  } else if (version < v(6, 5, 0)) {
    TRY(skip(48));
  }
  TRY_ASSIGN(h.extra_disk_space_required, read_u64(r));
  TRY_ASSIGN(h.slices_per_disk, read_u32(r));
  TRY(skip(version < v(5, 0, 0) ? 4 : 2));
  uint8_t privileges = 0;
  TRY_ASSIGN(privileges, read_u8(r));
  h.privileges_required = privileges_name(privileges, version);
  if (version >= v(5, 7, 0)) {
    FlagOrder<PrivilegesOverride> overrides;
    overrides.add(PrivilegesOverride::CommandLine);
    overrides.add(PrivilegesOverride::Dialog);
    TRY_ASSIGN(h.privileges_required_overrides_allowed, read_flags(r, overrides));
  }
  if (version >= v(4, 0, 10)) TRY(skip(2));
  // Below 4.1.5 there is no such byte; the field stays empty here and is filled once the options
  // have been read.
  if (version >= v(4, 1, 5)) {
    uint8_t method = 0;
    TRY_ASSIGN(method, read_u8(r));
    h.compression = compression_name(method, version);
  }
  // From 6.3.0 the same two settings are texts, read further up, so a header fills either the
  // flags or the texts, and neither before 5.1.0.
  if (version >= v(5, 1, 0) && version < v(6, 3, 0)) {
    FlagOrder<Architecture> arch = architecture_names(version);
    TRY_ASSIGN(h.architectures_allowed_flags, read_flags(r, arch));
    TRY_ASSIGN(h.architectures_64bit_flags, read_flags(r, arch));
  }
  if (version >= v(5, 2, 1) && version < v(5, 3, 10)) TRY(skip(8));
  // Before 5.3.3 both pages are plain option bits, and these two fields stay empty.
  if (version >= v(5, 3, 3)) {
    uint8_t b = 0;
    TRY_ASSIGN(b, read_u8(r));
    h.disable_dir_page = three_way(b);
    TRY_ASSIGN(b, read_u8(r));
    h.disable_program_group_page = three_way(b);
  }
  // The width changed from 4 to 8 bytes in 5.5.0; reading the wrong one would misplace the option
  // flags that follow.
  if (version >= v(5, 5, 0)) {
    TRY_ASSIGN(h.uninstall_display_size, read_u64(r));
  } else if (version >= v(5, 3, 6)) {
    TRY_ASSIGN(h.uninstall_display_size, read_u32(r));
  }
  // Only these exact releases store one more byte here, hence equality and not a range: 5.5.0 and
  // 5.5.1 have none. Without the skip the options would be read one byte too early.
  if (version == v(5, 3, 10, 1) || version == v(5, 4, 2, 1) || version == v(5, 5, 0, 1)) {
    TRY(skip(1));
  }
  TRY_ASSIGN(h.options, read_flags(r, header_option_names(version, unicode)));
  // This has to wait for the options, because before 4.1.5 the method is known only from one of
  // their bits.
  if (version < v(4, 1, 5)) h.compression = h.options.has(SetupOption::BzipUsed) ? "bzip2" : "zlib";
  h.has_password = h.options.has(SetupOption::Password);
  h.encryption_used = h.options.has(SetupOption::EncryptionUsed);
  return h;
}

}  // namespace tarnsight::inno
