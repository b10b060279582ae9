// Detection rules Intune can use to tell whether the app is installed, and
// the note that says why none can be read where that is the case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/deploy/inno_arch.h"
#include "engine/deploy/uninstall_key.h"
#include "model/report.h"

namespace tarnsight {

// Whether the NSIS family found the script calling SetRegView 64.
bool nsis_uses_64bit_view(const Report& report);

// A registry rule on the hit's key: a DisplayVersion rule with a version, an
// exists rule without one.
DetectionRule registry_detection_rule(const UninstallKeyHit& hit,
                                      std::optional<std::string_view> version, Certainty certainty,
                                      std::string basis);

// The PowerShell script that finds the product by its MSI upgrade code. Every
// value is stripped of control characters; the upgrade code and the version
// are escaped for their single-quoted strings. A missing version is "0.0".
std::string upgrade_code_script(std::string_view name, std::string_view upgrade_code,
                                std::optional<std::string_view> version);

// The PowerShell script that finds an install4j app by its application ID.
std::string install4j_script(std::string_view application_id);

void push_optional_rule(std::vector<DetectionRule>& rules, std::optional<DetectionRule> rule);

// The detection rules and note of the report's kind, added to `deploy`.
// `inno_64bit_mode` is the answer for the setup's 64-bit install mode (used
// only for "inno").
void add_detection(const Report& report, Deploy& deploy, ArchAnswer inno_64bit_mode);

}  // namespace tarnsight
