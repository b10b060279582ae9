// The [Setup] header record: the script's [Setup] values, the counts of every
// entry list that follows and the packed option flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "families/inno/reader.h"

namespace tarnsight::inno {

// A field that the version does not store keeps its default, so an empty text or a zero can mean
// either "not stored" or "stored as empty". Check the version where the difference matters.
struct SetupHeader {
  std::string app_name;
  std::string app_versioned_name;
  std::string app_id;
  std::string app_copyright;
  std::string app_publisher;
  std::string app_publisher_url;
  std::string app_support_phone;
  std::string app_support_url;
  std::string app_updates_url;
  std::string app_version;
  std::string default_dir_name;
  std::string default_group_name;
  std::string base_filename;
  std::string uninstall_files_dir;
  std::string uninstall_display_name;
  std::string uninstall_display_icon;
  std::string app_mutex;
  std::string default_user_info_name;
  std::string default_user_info_org;
  std::string default_user_info_serial;
  std::string app_readme_file;
  std::string app_contact;
  std::string app_comments;
  std::string app_modify_path;
  std::string create_uninstall_registry_key;
  // A text only from 5.3.10; before that the setting is an option bit in `options`.
  std::string uninstallable;
  std::string close_applications_filter;
  std::string setup_mutex;
  std::string changes_environment;
  std::string changes_associations;
  std::string architectures_allowed;
  std::string architectures_install_in_64bit_mode;
  std::string close_applications_filter_excludes;  // empty before 6.4.2
  std::string seven_zip_library_name;              // empty before 6.5.0
  // Length in bytes as stored; the text itself is not kept.
  uint64_t license_size = 0;
  uint64_t info_before_size = 0;
  uint64_t info_after_size = 0;
  std::vector<uint8_t> compiled_code;
  uint32_t language_count = 0;
  // 0 before 4.2.1, and the next count is 0 before 4.1.0, because those versions do not store
  // them.
  uint32_t message_count = 0;
  uint32_t permission_count = 0;
  uint32_t type_count = 0;
  uint32_t component_count = 0;
  uint32_t task_count = 0;
  uint32_t directory_count = 0;
  uint32_t issig_key_count = 0;  // 0 before 6.5.0
  uint32_t file_count = 0;
  uint32_t data_entry_count = 0;
  uint32_t icon_count = 0;
  uint32_t ini_entry_count = 0;
  uint32_t registry_entry_count = 0;
  uint32_t install_delete_count = 0;
  uint32_t uninstall_delete_count = 0;
  uint32_t run_count = 0;
  uint32_t uninstall_run_count = 0;
  std::string min_version;
  uint64_t extra_disk_space_required = 0;
  uint32_t slices_per_disk = 0;
  // One of the fixed names, or "unknown value" for a byte the version does not define.
  std::string privileges_required;
  FlagSet<PrivilegesOverride> privileges_required_overrides_allowed;
  std::string compression;
  // Filled only from 5.1.0 up to, but not including, 6.3.0; later versions use the two
  // architecture texts above.
  FlagSet<Architecture> architectures_allowed_flags;
  FlagSet<Architecture> architectures_64bit_flags;
  std::string disable_dir_page;
  std::string disable_program_group_page;
  // 0 before 5.3.6, which is the first version to store it.
  uint64_t uninstall_display_size = 0;
  FlagSet<SetupOption> options;
  bool has_password = false;
  // From 6.5.0 the encryption header says so, not the options.
  bool encryption_used = false;
};

// The [Setup] option names the given version stores, in bit order.
FlagOrder<SetupOption> header_option_names(uint32_t version, bool unicode);

// The reader must stand at the first byte of the record, and `version` must be packed as
// pack_version does. On success it stands right after the option flags.
Read<SetupHeader> read_setup_header(SetupReader& r, uint32_t version, bool unicode);

}  // namespace tarnsight::inno
