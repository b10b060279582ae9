/*
 * Words header values for the Inno Setup report. Facts with blank values are dropped, and the rest
 * are cleaned for display and carry their own copy of the evidence, so callers can reuse theirs.
 * Registry writes get a fixed reading for event log sources and otherwise go through the shared
 * classifier, whose text is then tidied.
 */
#include "families/inno/report_helpers.h"

#include <array>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/inno/consts.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::inno {

void push_inno_fact(const Evidence& evidence, Report& report, std::string_view label,
                    std::string_view value, std::optional<std::string_view> raw) {
  if (trim_text(value).empty()) return;
  Evidence copy = evidence;
  // Raw text is attached only when it differs from the value; otherwise the evidence stays as the
  // caller passed it.
  if (raw && *raw != value) copy.raw = std::string(*raw);
  Fact fact;
  fact.label = std::string(label);
  fact.value = clean_display_text(value);
  // Certainty is judged on the raw text when there is one, because expansion may already have
  // removed the constant from the value.
  fact.certainty =
      has_runtime_constant(raw.value_or(value)) ? Certainty::Likely : Certainty::Certain;
  fact.evidence.push_back(std::move(copy));
  report_push_fact(report, std::move(fact));
}

void add_fact_if_set(std::vector<Fact>& facts, const Evidence& evidence, std::string_view label,
                     std::string value) {
  if (trim_text(value).empty()) return;
  Fact fact;
  fact.label = std::string(label);
  fact.value = clean_display_text(value);
  fact.certainty = Certainty::Certain;
  fact.evidence.push_back(evidence);
  facts.push_back(std::move(fact));
}

std::optional<std::pair<ChangeCategory, std::string>> describe_registry_write(
    std::string_view root, std::string_view key, std::string_view value_name) {
  // The prefix ends in a backslash, so only keys below the event log key match. They lie under
  // services and are answered before the classifier sees them.
  static constexpr std::string_view kEventLog = "system\\currentcontrolset\\services\\eventlog\\";
  if (key.size() >= kEventLog.size() &&
      ascii_lower_copy(key.substr(0, kEventLog.size())) == kEventLog) {
    return std::pair{ChangeCategory::Other,
                     "event log source '" + std::string(after_last_backslash(key)) + "'"};
  }
  auto found = classify_registry_key(root, key, value_name);
  if (!found) return std::nullopt;
  std::string text;
  std::string_view from = found->second;
  // Cuts an empty quoted name with the space before it: "Adds x '' here" becomes "Adds x here".
  while (true) {
    size_t at = from.find(" ''");
    if (at == std::string_view::npos) break;
    text.append(from.substr(0, at));
    from.remove_prefix(at + 3);
  }
  text.append(from);
  return std::pair{found->first, std::move(text)};
}

std::string_view change_category_label(ChangeCategory category) {
  static constexpr std::array<std::string_view, kChangeCategoryCount> kLabels = {
      "startup entries",
      "Scheduled tasks",
      "services",
      "Drivers",
      "firewall rules",
      "trusted root certificates",
      "Microsoft Defender exclusions",
      "User accounts",
      "Permission changes",
      "Runs code during install",
      "Downloads during install",
      "Removes other software",
      "right-click menu entries",
      "browser extensions",
      "file associations",
      "COM registration",
      "environment variables (e.g. PATH)",
      "Hosts file",
      "Shortcuts",
      "Add/Remove Programs entry",
      "Files",
      "Registry",
      "Restart",
      "Other",
  };
  // The labels are indexed by the enum's value, so their order must follow ChangeCategory.
  size_t i = static_cast<size_t>(category);
  return i < kLabels.size() ? kLabels[i] : "Other";
}

}  // namespace tarnsight::inno
