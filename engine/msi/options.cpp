/*
 * Decides which installer properties count as settable options, gathers how each is used, and
 * derives the values worth trying for it. `record_property_use` filters a name and merges its
 * labels and values into `PropertyUses`; `comparison_value_text` yields a value in the form it
 * takes, and `property_candidate_values` turns compared values into a short list.
 */
#include "engine/msi/options.h"

#include <algorithm>

namespace tarnsight::msi {

namespace {

constexpr std::string_view kStandardProperties[] = {
    "ALLUSERS", "MSIINSTALLPERUSER", "REBOOT", "REBOOTPROMPT", "INSTALLLEVEL", "LIMITUI",
    "REINSTALLMODE", "ROOTDRIVE", "TARGETDIR", "DISABLEADVTSHORTCUTS", "DISABLEROLLBACK",
    "EXECUTEACTION", "EXECUTEMODE", "FASTOEM", "FILEADDLOCAL", "FILEADDSOURCE", "PRIMARYFOLDER",
    "PROMPTROLLBACKCOST", "SECONDSEQUENCE", "SHORTFILENAMES", "TRANSFORMS", "TRANSFORMSATSOURCE",
    "TRANSFORMSSECURE", "USERNAME", "COMPANYNAME", "PIDKEY", "INSTALLED", "LOGACTION",
    "DEFAULTUIFONT", "ERRORDIALOG", "SOURCELIST", "AUTOMATIC", "COMPADDLOCAL", "COMPADDSOURCE",
    "MEDIAPACKAGEPATH", "UPGRADEFOUND", "DISABLEMEDIA", "MIGRATE", "NOCOMPANYNAME", "NOUSERNAME",
    "PATCHNEWPACKAGECODE"};

void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

}  // namespace

// At least one capital and no small ASCII letter: "INSTALL_DIR2" passes, "InstallDir" fails, and
// so do "_1" and the empty name.
bool is_public_property(std::string_view name) {
  bool upper = false;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  return upper;
}

bool is_standard_property(std::string_view name) {
  if (std::find(std::begin(kStandardProperties), std::end(kStandardProperties), name) !=
      std::end(kStandardProperties)) {
    return true;
  }
  return name.starts_with("ARP") || name.starts_with("MSI") || name.starts_with("WIXUI_") ||
         name.starts_with("WIX_");
}

std::optional<std::string> comparison_value_text(const ConditionToken& token) {
  if (token.kind == ConditionToken::Kind::literal) return token.text;
  if (token.kind == ConditionToken::Kind::integer) return std::to_string(token.value);
  return std::nullopt;
}

void record_property_use(PropertyUses& uses, std::string_view name, std::string_view label,
                         const std::optional<std::string>& value,
                         const std::vector<std::string>& names) {
  if (!is_public_property(name)) return;
  const std::string key(name);
  if (uses.package_set.count(key)) return;
  if (unset_on_first_install(name)) return;
  if (is_install_time_name(name)) return;
  if (is_standard_property(name)) return;
  // The lookup creates the entry, so the tests above must come first or refused names would appear
  // as empty records.
  SettableProperty& record = uses.records[key];
  record.name = key;
  for (const std::string& n : names) push_unique(record.tested_with_searches, n);
  push_unique(record.used_in, label);
  if (value) push_unique(record.values, *value);
}

CandidateValues property_candidate_values(const std::optional<std::string>& default_value,
                                          const std::vector<std::string>& compared,
                                          const std::optional<std::string>& checkbox_value) {
  std::vector<std::string> list;
  // Compared values win over the default. With default "1" and compared "2" and "1", the list is
  // "", "0", "1", "2", "1"; dropping the default leaves "", "0", "2".
  if (!compared.empty()) {
    list = {"", "0", "1"};
    list.insert(list.end(), compared.begin(), compared.end());
    if (checkbox_value) list.push_back(*checkbox_value);
  } else if (default_value && !default_value->empty()) {
    list = {""};
  } else {
    // Without comparison or default, one value that switches the property on. A checkbox value of
    // "" equals the absent default, so the result is then empty.
    list = {checkbox_value.value_or("1")};
  }
  const std::string def = default_value.value_or("");
  CandidateValues out;
  for (const std::string& v : list) {
    if (v == def) continue;
    if (std::find(out.values.begin(), out.values.end(), v) != out.values.end()) continue;
    out.values.push_back(v);
    // Caps the result at six. The fixed values stand first, so the last compared ones and the
    // checkbox value are what gets cut.
    if (out.values.size() == 6) break;
  }
  out.truth_only = compared.empty();
  return out;
}

}  // namespace tarnsight::msi
