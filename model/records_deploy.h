// Deployment facts: what to enter when the installer is published as a Win32
// app in Intune. Values such as DeployChoice::value, ReturnCode::kind and the
// detection-rule texts carry Intune's own tokens as free text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records_facts.h"

namespace tarnsight {

struct Requirement {
  std::string label{};  // "Architecture", "Minimum Windows", "Launch condition"
  std::string value{};
  Certainty certainty = Certainty::Certain;
  // Whether a 64-bit Windows 10/11 machine meets it; absent when only the
  // install can tell.
  std::optional<bool> met{};
  std::vector<std::string> architectures{};  // "x86", "x64", "arm", "arm64"
  std::optional<std::string> min_windows{};
  std::vector<Evidence> evidence{};
  bool operator==(const Requirement&) const = default;
};

struct DetectionRule {
  std::string kind{};  // "productCode", "registry" or "script"
  std::string title{};
  Certainty certainty = Certainty::Certain;
  std::string basis{};
  std::optional<std::string> product_code{};
  std::optional<std::string> product_version{};
  std::optional<std::string> key_path{};
  std::optional<std::string> value_name{};
  bool check_32bit_on_64_system = false;  // JSON "check32BitOn64System"
  std::optional<std::string> operation_type{};
  std::optional<std::string> operator_{};  // JSON "operator"
  std::optional<std::string> comparison_value{};
  std::optional<std::string> script{};
  std::vector<Evidence> evidence{};
  bool operator==(const DetectionRule&) const = default;
};

enum class UpdaterVerdict : uint8_t { Installs, Optional, Depends, Ships };

struct UpdaterPart {
  std::string kind{};  // "program", "feed", "service", "task", ...
  std::string what{};
  Certainty certainty = Certainty::Certain;
  std::optional<bool> on_by_default{};
  std::vector<Evidence> evidence{};
  bool operator==(const UpdaterPart&) const = default;
};

struct UpdaterSwitch {
  std::string setting{};
  std::string turns{};
  std::string effect{};
  Certainty certainty = Certainty::Certain;
  std::string basis{};
  bool operator==(const UpdaterSwitch&) const = default;
};

struct Updater {
  UpdaterVerdict verdict = UpdaterVerdict::Installs;
  Certainty certainty = Certainty::Certain;
  std::string summary{};
  std::vector<UpdaterPart> parts{};
  std::vector<UpdaterSwitch> switches{};
  std::optional<std::string> note{};
  bool operator==(const Updater&) const = default;
};

// One proposed setting with its grounds.
struct DeployChoice {
  std::string value{};  // Intune's token, e.g. "system", "basedOnReturnCode"
  std::string label{};
  Certainty certainty = Certainty::Certain;
  std::string basis{};
  bool operator==(const DeployChoice&) const = default;
};

struct ReturnCode {
  int32_t code = 0;
  std::string kind{};  // "success", "softReboot", "hardReboot", "retry", "failed"
  std::string meaning{};
  bool operator==(const ReturnCode&) const = default;
};

struct ReturnCodes {
  std::vector<ReturnCode> codes{};
  Certainty certainty = Certainty::Certain;
  std::string basis{};
  bool operator==(const ReturnCodes&) const = default;
};

struct Deploy {
  std::optional<DeployChoice> run_as{};
  std::optional<DeployChoice> restart{};
  std::optional<ReturnCodes> return_codes;
  std::optional<DeployChoice> minimum_windows{};
  std::vector<Requirement> requirements{};
  std::vector<DetectionRule> detection{};  // first = recommended
  std::optional<std::string> detection_note{};
  std::optional<Updater> updater{};
  bool operator==(const Deploy&) const = default;
};

// A file the setup installs: the cells of one row of its family's Files
// table, each absent when the row is shorter.
struct SetupFile {
  std::optional<std::string> path{};   // "Installed to", "Destination"
  std::optional<std::string> when{};   // MSI "When", Inno Setup "Condition", NSIS "Runs"
  std::optional<std::string> where{};  // NSIS "Where in script"
  bool operator==(const SetupFile&) const = default;
};

// What a family read for the deploy card beyond what its tabs hold: a
// setting its listing shows only as text, and its whole file list when the
// Files table stops at its display cap. Held in memory while the engine
// builds the card and never written to JSON, so a report read back from JSON
// has none of it.
struct DeployReading {
  bool registry_view_64 = false;  // NSIS: the script calls SetRegView 64
  // Every file of the Files table, in its order, when the table stops at its
  // display cap; empty otherwise.
  std::vector<SetupFile> all_files{};
  bool operator==(const DeployReading&) const = default;
};

std::string_view updater_verdict_str(UpdaterVerdict v);

}  // namespace tarnsight
