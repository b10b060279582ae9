// Shortcuts, services, service control, service failure commands and
// environment variables as changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "families/msi/context.h"
#include "model/report.h"

namespace tarnsight::msi {

// One candidate change that may have conditional twins (same shortcut path or
// same service name).
struct VariantChange {
  std::string key;  // ASCII lower-cased
  Change change;
  ConditionValue installs = ConditionValue::Unknown;
};

// Appends, per key in order of first occurrence, the variants a default
// install produces, or all of them when none is installed by default.
void push_variant_changes(Report& report, std::vector<VariantChange> variants);

// What a shortcut points at: an advertised shortcut's key file, or the
// expanded Target.
std::string shortcut_target_text(const MsiContext& context, std::string_view target,
                                 std::string_view component);

// The Shortcut, ServiceInstall, ServiceControl, MsiServiceConfigFailureActions
// and Environment changes, in that order.
void add_shortcut_service_environment_changes(const MsiContext& context, Report& report);

}  // namespace tarnsight::msi
