// Certainty, evidence, facts, notes and changes: the statements a report makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnsight {

// How sure a statement is, surest first.
enum class Certainty : uint8_t { Certain, Likely, CantTell };

// Where a statement comes from: a byte range of the file, an MSI table row, or
// neither; source is always set.
struct Evidence {
  std::string source{};
  std::optional<uint64_t> offset{};
  std::optional<uint64_t> length{};
  std::optional<std::string> raw{};
  std::optional<std::string> table{};
  std::optional<std::string> row{};
  bool operator==(const Evidence&) const = default;
};

// One labelled value of the overview or of a facts block.
struct Fact {
  std::string label{};
  std::string value{};
  Certainty certainty = Certainty::Certain;
  std::vector<Evidence> evidence{};
  bool operator==(const Fact&) const = default;
};

enum class NoteLevel : uint8_t { Warn, Info, Limit };

// A comment on the report itself.
struct Note {
  NoteLevel level = NoteLevel::Info;
  std::string title{};
  std::optional<std::string> detail{};
  std::vector<Evidence> evidence{};
  bool operator==(const Note&) const = default;
};

// The 24 change categories; the order is the order in which reports list them.
enum class ChangeCategory : uint8_t {
  StartsAtSignIn,
  ScheduledTask,
  Service,
  Driver,
  Firewall,
  RootCertificate,
  DefenderExclusion,
  UserAccount,
  Permissions,
  RunsCode,
  Downloads,
  RemovesSoftware,
  ShellExtension,
  BrowserExtension,
  FileAssociation,
  ComRegistration,
  Environment,
  HostsFile,
  Shortcut,
  UninstallEntry,
  Files,
  Registry,
  Reboot,
  Other,
};
inline constexpr size_t kChangeCategoryCount = 24;

// One change to the machine that the installer declares or would make.
struct Change {
  ChangeCategory category = ChangeCategory::Other;
  Certainty certainty = Certainty::Certain;
  std::string summary{};
  std::optional<std::string> target{};
  std::optional<std::string> condition{};
  std::optional<std::string> context{};
  std::vector<Evidence> evidence{};
  bool operator==(const Change&) const = default;
};

// JSON names ("cant-tell", "starts-at-sign-in", ...).
std::string_view certainty_str(Certainty c);
std::string_view note_level_str(NoteLevel l);
std::string_view change_category_str(ChangeCategory c);
// Display title of a category ("Starts at sign-in", "Restart", ...).
std::string_view change_category_title(ChangeCategory c);

}  // namespace tarnsight
