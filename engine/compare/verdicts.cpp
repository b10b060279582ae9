/*
 * Turns two reports and their diffs into advice for whoever deploys the new version.
 * upgrade_verdicts is the entry: it returns nothing for reports that don't differ, otherwise it
 * runs one group of checks after another, and each appends to the same list. First comes whether
 * the new version replaces the old one, then the version order, deployment settings, commands,
 * signature, declared changes and updaters. A check that lacks a value on one side mostly stays
 * silent, while the replacement check says that it can't tell. A final stable sort by level keeps
 * that order within a level.
 */
#include "engine/compare/verdicts.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/case_fold.h"
#include "base/text.h"
#include "engine/deploy/ascii_text.h"
#include "engine/updater.h"
#include "model/build.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight {

namespace {

using Placeholders = std::vector<IdentityPlaceholder>;

// Ends each side-by-side verdict, whether it comes from identity_family or from windows_installer.
constexpr std::string_view kAdvice =
    "Both would stay installed. In Intune, make the new app supersede the old one with "
    "Uninstall, or remove the old version first.";

// Certainty runs from the surest value to CantTell, so the larger one is the weaker. A verdict
// drawn from two facts is no surer than the weaker of them.
Certainty weaker(Certainty a, Certainty b) { return std::max(a, b); }

// A blank fact counts as missing, so callers need to test only for a value.
std::optional<std::string> fact_text(const Report& r, std::string_view label) {
  const auto v = fact_value_by_label(r.facts, label);
  if (!v) return std::nullopt;
  const std::string_view t = trim_text(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Takes the first version fact there is, in the same order as the side's version in the
// comparison. The text isn't trimmed here; parse_dotted_version does that.
std::optional<std::string> version_text(const Report& r) {
  for (const std::string_view label : words::kVersionFacts) {
    if (const auto v = fact_value_by_label(r.facts, label)) return std::string(*v);
  }
  return std::nullopt;
}

// The category isn't set here; change_verdicts fills it in on the verdicts it makes for a
// category.
Verdict verdict(std::string id, VerdictLevel level, Certainty certainty, std::string title,
                std::string action, std::optional<std::string> old_value = std::nullopt,
                std::optional<std::string> new_value = std::nullopt) {
  Verdict v;
  v.id = std::move(id);
  v.level = level;
  v.certainty = certainty;
  v.title = std::move(title);
  v.action = std::move(action);
  v.old_value = std::move(old_value);
  v.new_value = std::move(new_value);
  return v;
}

Verdict replaces_unknown(std::string action) {
  return verdict("replaces-unknown", VerdictLevel::Review, Certainty::CantTell,
                 "Can't tell whether it replaces the old version", std::move(action));
}

// Used to decide whether two reports are the same. Two reports without signature data are alike;
// one with and one without are not.
bool signatures_alike(const Report& a, const Report& b) {
  if (!a.signature && !b.signature) return true;
  if (!a.signature || !b.signature) return false;
  return a.signature->status == b.signature->status && a.signature->signer == b.signature->signer;
}

// How one installer kind recognises an earlier install: the facts named by the labels form the
// identity together, and each of them must match. The explanation is written to fit both in the
// middle and at the start of a sentence, as both verdicts use it.
struct Family {
  std::string_view kind;
  std::vector<std::string_view> labels;
  std::string_view name;
  std::string_view explanation;
  Certainty certainty;
};

// The table is static because callers keep a pointer to its row. Windows Installer packages aren't
// in it, as they need the Upgrade table and not a plain comparison; null means the kind has no
// identity known here.
const Family* family_of(std::string_view kind) {
  static const Family families[] = {
      {words::kind::kMsix,
       {words::kFactPackageName, words::msix::kFactPublisherSubject},
       "package identity",
       "Windows updates a package of the same name and publisher in place",
       Certainty::Certain},
      {words::kind::kSquirrel,
       {words::squirrel::kFactPackageId},
       "package id",
       "Squirrel updates the app with the same package id in place",
       Certainty::Likely},
      {words::kind::kInno,
       {words::inno::kFactAppId},
       "AppId",
       "Inno Setup keys the install, its folder and its uninstall entry by AppId",
       Certainty::Certain},
      {words::kind::kBurn,
       {words::kFactUpgradeCode},
       "upgrade code",
       "Burn removes an older bundle with the same upgrade code",
       Certainty::Likely},
  };
  for (const auto& f : families) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Answers for kinds whose identity alone decides: equal identities install over the old version,
// different ones install beside it.
void identity_family(const Family& f, const Report& o, const Report& n, std::vector<Verdict>& out) {
  const auto ov = identity_values(o, f.labels);
  const auto nv = identity_values(n, f.labels);
  // One missing label is enough to make an identity unreadable. An MSIX package whose name is
  // known but whose publisher isn't gives "can't tell", not a match on the name.
  if (!ov || !nv) {
    out.push_back(replaces_unknown("The " + std::string(f.name) +
                                   " can't be read from both files. Check on a test device, or "
                                   "uninstall the old version first."));
    return;
  }
  // Both lists hold one value for each label in label order, so equal indexes mean the same fact.
  bool same = true;
  for (size_t i = 0; i < ov->size(); ++i)
    same = same && same_text_ignoring_case((*ov)[i], (*nv)[i]);
  if (same) {
    out.push_back(verdict("replaces-old", VerdictLevel::Info, f.certainty,
                          "Installs over the old version",
                          "Same " + std::string(f.name) + ": " + std::string(f.explanation) + "."));
    return;
  }
  out.push_back(
      verdict("side-by-side", VerdictLevel::Action, Certainty::Certain,
              "Installs beside the old version: the " + std::string(f.name) + " changed",
              std::string(f.explanation) + ", so the old one stays. " + std::string(kAdvice),
              joined(*ov, ", "), joined(*nv, ", ")));
}

// Follows what Windows Installer looks at. An equal product code means the same product and
// settles the matter; otherwise the new package's Upgrade table must name the old upgrade code
// with a range that takes in the old version. Each outcome returns, so at most one verdict is
// added.
void windows_installer(const Report& o, const Report& n, std::vector<Verdict>& out) {
  const auto op = fact_text(o, words::kFactProductCode), np = fact_text(n, words::kFactProductCode);
  if (op && np && same_text_ignoring_case(*op, *np)) {
    // An equal package code means the very same package, and nothing is reported. A package code
    // known on one side only counts as different.
    if (fact_text(o, words::kFactPackageCode) != fact_text(n, words::kFactPackageCode)) {
      out.push_back(verdict(
          "minor-update", VerdictLevel::Action, Certainty::Certain,
          "Same product code: this is a minor update",
          "Installed over the old version with a plain msiexec /i, it fails with 1638 (another "
          "version of this product is already installed). Deploy it with REINSTALL=ALL "
          "REINSTALLMODE=vomus, or uninstall the old version first.",
          fact_text(o, words::kFactVersion), fact_text(n, words::kFactVersion)));
    }
    return;
  }
  const auto old_code = fact_text(o, words::kFactUpgradeCode);
  if (!old_code) {
    out.push_back(replaces_unknown(
        "The old package has no upgrade code, so no Upgrade table can name it. Uninstall the old "
        "version first."));
    return;
  }
  const std::string not_plain =
      "The old version or the Upgrade table's range for " + *old_code +
      " isn't a plain version. Check on a test device, or uninstall the old version first.";
  // The new package does the removing, so its table is searched, but for the old package's upgrade
  // code. That is why a changed upgrade code can still replace the old version.
  const auto rows = rows_for_upgrade_code(upgrade_rows(n), *old_code);
  const auto old_version_text = fact_text(o, words::kFactVersion);
  // A missing version and one that doesn't parse both end up empty and lead to the same "can't
  // tell".
  const auto old_version = old_version_text ? parse_msi_version(*old_version_text) : std::nullopt;
  if (!old_version) {
    out.push_back(replaces_unknown(not_plain));
    return;
  }
  const auto matches = classify_upgrade_rows(*old_version, rows);
  const auto new_code = fact_text(n, words::kFactUpgradeCode);
  // True only when the new upgrade code was read, which the dereference in the side-by-side
  // verdict below depends on.
  const bool code_changed = new_code && !same_text_ignoring_case(*new_code, *old_code);
  // The first row that takes the version in decides, even if another row has a range that can't be
  // read.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (matches[i] != UpgradeRowMatch::In) continue;
    // A row bound to languages removes only products in those languages. The old package's
    // language isn't looked at, so such a match is only Likely.
    const std::string_view language = trim_text(rows[i].language);
    out.push_back(
        verdict("replaces-old", VerdictLevel::Info,
                language.empty() ? Certainty::Certain : Certainty::Likely,
                code_changed ? "Replaces the old version, though the upgrade code changed"
                             : "Replaces the old version",
                "Its Upgrade table removes " + *old_code + " " + describe_version_range(rows[i]) +
                    (language.empty() ? std::string()
                                      : " (for language " + std::string(language) + " only)") +
                    ", which takes in " + *old_version_text +
                    ", so it upgrades the old version in place."));
    return;
  }
  // Checked after the search for a match: a row with an unreadable range might have taken the old
  // version in, so "side by side" can't be claimed.
  if (std::find(matches.begin(), matches.end(), UpgradeRowMatch::BadVersion) != matches.end()) {
    out.push_back(replaces_unknown(not_plain));
    return;
  }
  if (code_changed) {
    out.push_back(
        verdict("side-by-side", VerdictLevel::Action, Certainty::Certain,
                "Installs beside the old version: the upgrade code changed",
                "No row of its Upgrade table removes the old upgrade code. " + std::string(kAdvice),
                *old_code, *new_code));
    return;
  }
  out.push_back(verdict("side-by-side", VerdictLevel::Action, Certainty::Certain,
                        "Won't remove the old version",
                        "Same upgrade code, but no row of its Upgrade table takes in version " +
                            *old_version_text + ". " + std::string(kAdvice)));
}

// Chooses the check by installer kind. Past the first test both reports have the same kind, so
// looking at the old one's is enough.
void replacement(const Report& o, const Report& n, std::vector<Verdict>& out) {
  // Identities of different installer kinds can't be compared. Two verdicts are given instead, one
  // for setting the app up again and one for the old install that may stay.
  if (o.kind.id != n.kind.id) {
    out.push_back(verdict("installer-type", VerdictLevel::Action,
                          weaker(o.kind.certainty, n.kind.certainty), "The installer type changed",
                          "Set the app up again: the silent switches, the detection rule and "
                          "possibly the Intune app type change with it.",
                          o.kind.label, n.kind.label));
    out.push_back(verdict(
        "replaces-unknown", VerdictLevel::Review, Certainty::CantTell,
        "Can't tell whether it removes the old version",
        "An installer of another type removes the old install only if it's written to. Unless "
        "the vendor says it does, uninstall the old version first (Intune supersedence with "
        "Uninstall)."));
    return;
  }
  if (const Family* f = family_of(o.kind.id)) {
    identity_family(*f, o, n, out);
  } else if (o.kind.id == words::kind::kMsi) {
    windows_installer(o, n, out);
  } else {
    out.push_back(replaces_unknown(
        "The installer's own logic decides that at run time. Check on a test device that the old "
        "version is removed or overwritten, or uninstall it first."));
  }
}

// Silent unless both versions are plain dotted numbers; a version such as "2.0 beta" gives no
// verdict.
void older_version(const Report& o, const Report& n, std::vector<Verdict>& out) {
  const auto ot = version_text(o), nt = version_text(n);
  if (!ot || !nt) return;
  auto ov = parse_dotted_version(*ot), nv = parse_dotted_version(*nt);
  if (!ov || !nv) return;
  // Vectors compare element by element and a longer one is greater when the rest is equal. Without
  // the padding, going from "1.2.0" to "1.2" would be reported as a step back.
  const size_t size = std::max(ov->size(), nv->size());
  ov->resize(size, 0);
  nv->resize(size, 0);
  // The parts are compared as numbers, so 1.10 is above 1.9.
  if (*ov > *nv) {
    out.push_back(verdict("older-version", VerdictLevel::Review, Certainty::Certain,
                          "The new file is an older version",
                          "Check the order: the second file is treated as the new one. Installing "
                          "an older version over a newer one is usually blocked, or needs the "
                          "newer one removed first.",
                          *ot, *nt));
  }
}

// ---- deployment facts, launch conditions, detection ----

void choice_verdict(const std::optional<DeployChoice>& o, const std::optional<DeployChoice>& n,
                    std::string_view id, std::string_view name, std::string_view setting,
                    std::vector<Verdict>& out) {
  // The values decide, not the labels or the basis, so a change of wording alone gives no verdict.
  if (!o || !n || o->value == n->value) return;
  out.push_back(
      verdict(std::string(id), VerdictLevel::Action, weaker(o->certainty, n->certainty),
              "The " + std::string(name) + " changed",
              "Set " + std::string(setting) + " to " + n->label + " in Intune. " + n->basis,
              o->label, n->label));
}

// Sorted so that two lists with the same codes in another order compare equal. The kind is part of
// the pair: a code that moves from one kind to another is a change.
std::vector<std::pair<int32_t, std::string>> sorted_pairs(const ReturnCodes& codes) {
  std::vector<std::pair<int32_t, std::string>> pairs;
  for (const auto& c : codes.codes) pairs.emplace_back(c.code, c.kind);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// If a label occurs more than once, the first requirement stands for it; null when there is none.
const Requirement* first_requirement(const Deploy& d, std::string_view label) {
  for (const auto& r : d.requirements) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

void requirement_verdicts(const Deploy& o, const Deploy& n, std::vector<Verdict>& out) {
  const Requirement* oa = first_requirement(o, "Architecture");
  const Requirement* na = first_requirement(n, "Architecture");
  // The architecture lists are compared, while the verdict shows the readable values. A
  // requirement present on one side only isn't reported.
  if (oa && na && oa->architectures != na->architectures) {
    out.push_back(
        verdict("architecture", VerdictLevel::Action, weaker(oa->certainty, na->certainty),
                "The architecture requirement changed",
                "Update the app's architecture requirement in Intune.", oa->value, na->value));
  }
  const Requirement* om = first_requirement(o, "Minimum Windows");
  const Requirement* nm = first_requirement(n, "Minimum Windows");
  if (om && nm && om->value != nm->value) {
    out.push_back(
        verdict("minimum-windows", VerdictLevel::Action, weaker(om->certainty, nm->certainty),
                "The minimum Windows version changed",
                "Update the app's minimum operating system in Intune.", om->value, nm->value));
  }
}

// Reports conditions of the new version that the old one didn't have. Dropped conditions aren't
// reported, as they can't stop an install that worked before.
void launch_condition_verdicts(const Deploy& o, const Deploy& n, const Placeholders& op,
                               const Placeholders& np, std::vector<Verdict>& out) {
  std::unordered_set<std::string> old_keys;
  for (const auto& r : o.requirements) {
    // Each side is masked with its own placeholders, so a condition that merely names the
    // installer's own version or product code isn't taken for a new one.
    if (r.label == "Launch condition") old_keys.insert(apply_placeholders(r.value, op));
  }
  std::vector<const Requirement*> fresh;
  for (const auto& r : n.requirements) {
    if (r.label == "Launch condition" && !old_keys.contains(apply_placeholders(r.value, np))) {
      fresh.push_back(&r);
    }
  }
  for (const Requirement* r : fresh) {
    // One condition that fails blocks the install, so the first such one is reported alone and the
    // summary of the new conditions is skipped.
    if (r->met == false) {
      out.push_back(verdict("launch-condition-fails", VerdictLevel::Action, r->certainty,
                            "A new launch condition fails on Windows 10/11",
                            "It won't install on a default 64-bit Windows 10/11 device: check the "
                            "condition before deploying.",
                            std::nullopt, r->value));
      return;
    }
  }
  if (fresh.empty()) return;
  std::vector<std::string> values;
  for (const Requirement* r : fresh) values.push_back(r->value);
  // All new conditions share one verdict. Its certainty is that of the first, and its value lists
  // every one.
  out.push_back(verdict(
      "launch-condition", VerdictLevel::Review, fresh[0]->certainty,
      std::to_string(fresh.size()) + " new launch condition" + (fresh.size() == 1 ? "" : "s"),
      "Check that your devices meet it.", std::nullopt, joined(values, "; ")));
}

// What makes two detection rules the same apart from the version they look for. Comparison value
// and product version are left out on purpose: detection_verdicts compares them last and gives
// them a milder verdict.
struct RuleKey {
  std::optional<std::string> key_path, value_name;
  bool check32 = false;
  std::optional<std::string> operation_type, op;
  bool operator==(const RuleKey&) const = default;
};

// Registry paths and value names are lower-cased because Windows ignores their case. The operation
// type and operator are compared as they stand.
RuleKey detection_rule_key(const DetectionRule& r) {
  auto lower = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    return unicode_lower(*s);
  };
  return {lower(r.key_path), lower(r.value_name), r.check_32bit_on_64_system, r.operation_type,
          r.operator_};
}

// Both reports must have deployment data, as it is dereferenced without a test; upgrade_verdicts
// checks that first. Only the first rule of each side is compared, from the coarsest difference to
// the finest, and the first difference found returns. A changed method is thus never reported a
// second time as a changed rule or version.
void detection_verdicts(const Report& orep, const Report& nrep, const Placeholders& op,
                        const Placeholders& np, std::vector<Verdict>& out) {
  const Deploy& o = *orep.deploy;
  const Deploy& n = *nrep.deploy;
  // Without an old rule there is nothing to replace or update.
  if (o.detection.empty()) return;
  const DetectionRule& a = o.detection[0];
  // The new report's own note explains the missing rule where there is one; the fixed sentence
  // stands in otherwise.
  if (n.detection.empty()) {
    out.push_back(verdict(
        "detection", VerdictLevel::Review, Certainty::CantTell,
        "No detection rule for the new version",
        n.detection_note.value_or("No detection rule can be read from the new version."), a.title));
    return;
  }
  const DetectionRule& b = n.detection[0];
  const Certainty c = weaker(a.certainty, b.certainty);
  if (a.kind != b.kind) {
    out.push_back(verdict("detection", VerdictLevel::Action, c, "The detection method changed",
                          "Replace the detection rule: " + b.title + ".", a.title, b.title));
    return;
  }
  // A product code that is missing compares as empty text, so one known on a single side counts as
  // changed.
  if (a.kind == words::detection::kProductCode &&
      !same_text_ignoring_case(a.product_code.value_or(""), b.product_code.value_or(""))) {
    out.push_back(verdict("product-code", VerdictLevel::Action, c, "The product code changed",
                          "Update the product code in the detection rule, or detect by upgrade "
                          "code instead (the script rule), which keeps working across versions.",
                          a.product_code, b.product_code));
    return;
  }
  // A script that differs only by the installer's own version or codes is the same script once
  // both are masked.
  auto placed = [](const DetectionRule& r, const Placeholders& p) -> std::optional<std::string> {
    if (!r.script) return std::nullopt;
    return apply_placeholders(*r.script, p);
  };
  // A rule with a script and one without are different, because an empty optional never equals one
  // that holds a text.
  if (!(detection_rule_key(a) == detection_rule_key(b)) || placed(a, op) != placed(b, np)) {
    out.push_back(verdict("detection", VerdictLevel::Action, c, "The detection rule changed",
                          "Update the detection rule in Intune.", describe_detection_rule(a),
                          describe_detection_rule(b)));
    return;
  }
  // The rules are the same up to here, so just the version they look for differs. Moving from ">=
  // 1.2" to ">= 1.3" on one registry value ends up here.
  if (a.comparison_value != b.comparison_value || a.product_version != b.product_version) {
    out.push_back(verdict("detection-version", VerdictLevel::Action, c,
                          "Raise the detection rule's version",
                          "Otherwise the old version still counts as installed, and a failed "
                          "upgrade looks like a success.",
                          a.comparison_value ? a.comparison_value : a.product_version,
                          b.comparison_value ? b.comparison_value : b.product_version));
  }
}

// ---- commands, signature ----

const InstallCommand* first_command(const Report& r, std::string_view prefix) {
  // Labels are matched by their beginning, so text after the prefix doesn't matter, and the first
  // match in report order is taken.
  for (const auto& c : r.commands) {
    if (c.label.starts_with(prefix)) return &c;
  }
  return nullptr;
}

// Compares the silent install and uninstall commands, each on its own. A report that doesn't list
// one of them gives no verdict for it.
void command_verdicts(const Report& o, const Report& n, std::vector<Verdict>& out) {
  struct Row {
    std::string_view id, prefix, word;
  };
  for (const Row& row : {Row{"install-command", "Silent install", "install"},
                         Row{"uninstall-command", "Silent uninstall", "uninstall"}}) {
    const InstallCommand* a = first_command(o, row.prefix);
    const InstallCommand* b = first_command(n, row.prefix);
    if (!a || !b) continue;
    // Different transforms are passed in the install command and change it by themselves, so it
    // isn't compared then. The uninstall command still is.
    if (row.id == "install-command" && o.transforms != n.transforms) continue;
    // Each command is normalised with its own file name: going from "app-1.exe /S" to "app-2.exe
    // /S" is no change. A command that couldn't be told on one side does count, and is shown as
    // "can't tell".
    if (normalised_command(*a, o.file.name) == normalised_command(*b, n.file.name)) continue;
    out.push_back(verdict(std::string(row.id), VerdictLevel::Action,
                          weaker(a->certainty, b->certainty),
                          "The silent " + std::string(row.word) + " command changed",
                          "Update the " + std::string(row.word) + " command in Intune.",
                          a->command.value_or("can't tell"), b->command.value_or("can't tell")));
  }
}

// Looks at the step between valid and not valid, and at the signer only when both are valid. Two
// signatures that are both not valid give no verdict.
void signature_verdicts(const Report& o, const Report& n, std::vector<Verdict>& out) {
  if (!o.signature || !n.signature) return;
  const SignatureInfo& a = *o.signature;
  const SignatureInfo& b = *n.signature;
  // A signature nobody checked says nothing about a loss or a gain.
  if (a.status == SignatureStatus::Unchecked || b.status == SignatureStatus::Unchecked) return;
  const bool av = a.status == SignatureStatus::Valid, bv = b.status == SignatureStatus::Valid;
  if (av && !bv) {
    out.push_back(verdict("signature-lost", VerdictLevel::Action, Certainty::Certain,
                          "No longer validly signed",
                          "Find out why before deploying: download it again from the vendor, or "
                          "ask them.",
                          "Signed by " + signer_text(a), b.status_text));
  } else if (!av && bv) {
    // The signer is compared trimmed and without regard to ASCII case, so a name written
    // differently in that way isn't a new signer.
    out.push_back(verdict("signature-gained", VerdictLevel::Info, Certainty::Certain, "Now signed",
                          "Nothing to do.", a.status_text, signer_text(b)));
  } else if (av && bv && !same_text_ignoring_case(a.signer.value_or(""), b.signer.value_or(""))) {
    out.push_back(verdict("signer", VerdictLevel::Review, Certainty::Certain,
                          "Signed by someone else",
                          "Check the new signer is the vendor you expect before approving.",
                          signer_text(a), signer_text(b)));
  }
}

// ---- declared changes ----

struct CategoryRow {
  ChangeCategory category;
  // The singular is used for a count of one. The action text goes with added changes only; changed
  // and removed ones have fixed texts.
  std::string_view singular, plural, action;
};

// A category without a row here gets no added, changed or removed verdict, so a new category needs
// a row to be reported. The VBScript check doesn't use the table and sees every category.
const CategoryRow kCategoryRows[] = {
    {ChangeCategory::StartsAtSignIn, "program that starts at sign-in",
     "programs that start at sign-in",
     "It runs at every sign-in: confirm it's expected and allowed."},
    {ChangeCategory::ScheduledTask, "scheduled task", "scheduled tasks",
     "It runs again after the install: confirm it's expected and allowed."},
    {ChangeCategory::Service, "background service", "background services",
     "It keeps running after the install: confirm it's expected and allowed."},
    {ChangeCategory::Driver, "driver", "drivers",
     "Drivers run in the kernel: confirm it's expected and signed by the vendor."},
    {ChangeCategory::Firewall, "firewall rule", "firewall rules",
     "Check it against your firewall policy."},
    {ChangeCategory::RootCertificate, "trusted root certificate", "trusted root certificates",
     "A trusted root lets its owner sign anything the device trusts: confirm it with security."},
    {ChangeCategory::DefenderExclusion, "Defender exclusion", "Defender exclusions",
     "Defender stops scanning there: confirm it with security."},
    {ChangeCategory::UserAccount, "user account", "user accounts",
     "It creates an account on every device: confirm it with security."},
    {ChangeCategory::Permissions, "permission change", "permission changes",
     "Check what it opens up before approving."},
    {ChangeCategory::RunsCode, "program run during install", "programs run during install",
     "Review what it runs before approving."},
    {ChangeCategory::Downloads, "download during install", "downloads during install",
     "The device needs internet access while it installs; Autopilot's ESP and proxies can block "
     "it."},
    {ChangeCategory::RemovesSoftware, "removal of other software", "removals of other software",
     "Check it doesn't remove something you deploy separately."},
    {ChangeCategory::BrowserExtension, "browser extension", "browser extensions",
     "Check it against your browser extension policy."},
    {ChangeCategory::HostsFile, "hosts file change", "hosts file changes",
     "It redirects names on every device: confirm it with security."},
    {ChangeCategory::Reboot, "restart", "restarts",
     "Plan for the restart: Intune's restart behaviour and what users are told."},
};

// The smallest value is the surest: of Likely and Certain it returns Certain. One sure change is
// enough for the verdict as a whole, and an empty list gives CantTell.
Certainty strongest(const std::vector<const Change*>& changes) {
  Certainty c = Certainty::CantTell;
  for (const Change* ch : changes) c = std::min(c, ch->certainty);
  return c;
}

// Ends the id of a category's verdicts, so those ids change along with the text
// category_variant_name returns.
std::string id_part(ChangeCategory c) { return ascii_lower_copy(category_variant_name(c)); }

// Makes up to three verdicts for each category in the table, then one about VBScript across all
// categories. The diffs must come grouped by category, as pair_changes sorts them.
void change_verdicts(const std::vector<ChangeDiff>& diffs, std::vector<Verdict>& out) {
  std::optional<ChangeCategory> last;
  for (const auto& d : diffs) {
    // Remembering the previous category is enough because the diffs are grouped. With mixed input
    // a category would come up again and its verdicts would be repeated.
    if (last == d.category) continue;
    last = d.category;
    const CategoryRow* row = nullptr;
    for (const auto& r : kCategoryRows) {
      if (r.category == d.category) row = &r;
    }
    if (!row) continue;
    // The text for a count: 1 gives "1 driver" and 2 gives "2 drivers".
    auto label = [&](size_t n) {
      return std::to_string(n) + " " + std::string(n == 1 ? row->singular : row->plural);
    };
    const auto added = change_diffs_of(diffs, d.category, DiffKind::Added, true);
    if (!added.empty()) {
      Verdict v = verdict("added-" + id_part(d.category), VerdictLevel::Review, strongest(added),
                          "Adds " + label(added.size()), std::string(row->action), std::nullopt,
                          change_list_text(added));
      v.category = d.category;
      out.push_back(std::move(v));
    }
    const auto changed_old = change_diffs_of(diffs, d.category, DiffKind::Changed, false);
    // The two sides are listed apart for the old and new value. Count and certainty come from the
    // new side.
    const auto changed_new = change_diffs_of(diffs, d.category, DiffKind::Changed, true);
    if (!changed_new.empty()) {
      Verdict v =
          verdict("changed-" + id_part(d.category), VerdictLevel::Review, strongest(changed_new),
                  "Changes " + label(changed_new.size()), "Review the difference before approving.",
                  change_list_text(changed_old), change_list_text(changed_new));
      v.category = d.category;
      out.push_back(std::move(v));
    }
    const auto removed = change_diffs_of(diffs, d.category, DiffKind::Removed, false);
    if (!removed.empty()) {
      // Information only, as a change the new version no longer makes needs no approval.
      Verdict v =
          verdict("removed-" + id_part(d.category), VerdictLevel::Info, strongest(removed),
                  "Drops " + label(removed.size()), "Nothing to do, unless something relied on it.",
                  change_list_text(removed));
      v.category = d.category;
      out.push_back(std::move(v));
    }
  }
  // New sides of changed entries whose old side already used VBScript, by
  // summary, so the test stays linear.
  std::unordered_map<std::string_view, std::vector<const Change*>> already;
  for (const auto& d : diffs) {
    // Added entries have no old side and never get in here, so they count as new unless an equal
    // change is in the map.
    if (d.kind == DiffKind::Changed && d.new_change && d.old_change &&
        mentions_vbscript(*d.old_change)) {
      already[d.new_change->summary].push_back(&*d.new_change);
    }
  }
  std::vector<const Change*> vbs;
  for (const auto& d : diffs) {
    // Only what the new version does matters, so removed entries are skipped.
    if (d.kind == DiffKind::Removed || !d.new_change || !mentions_vbscript(*d.new_change)) continue;
    bool was_using = false;
    if (const auto it = already.find(d.new_change->summary); it != already.end()) {
      // The summary narrows the search and full equality decides: two changes can share a summary
      // and still differ, for instance in their target.
      for (const Change* c : it->second) was_using = was_using || *c == *d.new_change;
    }
    if (!was_using) vbs.push_back(&*d.new_change);
  }
  if (!vbs.empty()) {
    out.push_back(verdict("vbscript", VerdictLevel::Review, strongest(vbs), "Starts using VBScript",
                          "Microsoft is phasing VBScript out of Windows (off by default in a later "
                          "release, expected around 2027); an install that needs it may then fail.",
                          std::nullopt, change_list_text(vbs)));
  }
}

// ---- updaters ----

std::optional<Updater> updater_of(const Report& r) {
  // The deployment data already holds the answer in some reports; detection runs only when it
  // doesn't.
  if (r.deploy && r.deploy->updater) return r.deploy->updater;
  return detect_updaters(r);
}

// Optional doesn't count as active, since a default install doesn't set such an updater up. True
// also means there is a value, so callers dereference after this test.
bool active(const std::optional<Updater>& u) {
  return u && (u->verdict == UpdaterVerdict::Installs || u->verdict == UpdaterVerdict::Ships);
}

// Compares whether the old and the new version update themselves. Only one of the three cases can
// hold, and two inactive updaters give no verdict.
void updater_verdicts(const Report& o, const Report& n, std::vector<Verdict>& out) {
  const auto a = updater_of(o);
  const auto b = updater_of(n);
  std::optional<std::string> new_summary;
  if (b) new_summary = b->summary;
  if (active(a) && !active(b)) {
    // The new version may still have an updater that is merely optional. The title then says it is
    // off by default and not that it is gone.
    const bool optional = b && b->verdict == UpdaterVerdict::Optional;
    out.push_back(
        verdict("updater-removed", VerdictLevel::Info, Certainty::Likely,
                optional ? "Its updater is now off by default" : "No longer has its own updater",
                optional ? "A default install no longer sets up the updater."
                         : "Updates now have to be deployed.",
                a->summary, new_summary));
    return;
  }
  if (active(a) && active(b)) {
    for (const auto& s : a->switches) {
      // Looks for an old switch that turned updates off and that the new version doesn't list,
      // since a deployment that uses it would start updating again.
      if (!is_off_switch_not_listed(*b, s)) continue;
      // Every switch of the new updater is listed, so the reader can see at once what may take the
      // old one's place.
      std::vector<std::string> settings;
      for (const auto& t : b->switches) settings.push_back(t.setting);
      out.push_back(verdict(
          "updater-switch-gone", VerdictLevel::Action, s.certainty,
          s.setting + " no longer turns the updater off",
          "The new version still updates itself, and the switch that turned that "
          "off before doesn't any more. Check how to turn it off in this version "
          "before replacing the old one.",
          s.setting, settings.empty() ? std::string("no switch found") : joined(settings, ", ")));
      // One lost switch makes the point; further ones would repeat the same advice.
      break;
    }
    return;
  }
  if (!active(a) && active(b)) {
    std::optional<std::string> old_summary;
    if (a) old_summary = a->summary;
    // The old summary is filled in when the old version had an updater that wasn't active, and
    // stays empty when it had none.
    out.push_back(verdict("updater-added", VerdictLevel::Review, b->certainty,
                          "Adds its own updater",
                          "The app will update itself, so the installed version drifts from what "
                          "you deployed: turn the updater off if updates are deployed centrally.",
                          old_summary, b->summary));
  }
}

}  // namespace

// All or nothing: values come back in label order, one for each label, or not at all if any is
// missing or blank. identity_family relies on that to compare by index.
std::optional<std::vector<std::string>> identity_values(
    const Report& report, const std::vector<std::string_view>& labels) {
  std::vector<std::string> out;
  for (const auto label : labels) {
    auto v = fact_text(report, label);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

// The pointers lead into the diffs passed in and hold only as long as that vector isn't changed.
// Order is kept, and an entry without the wanted side is left out, such as the old side of an
// added change.
std::vector<const Change*> change_diffs_of(const std::vector<ChangeDiff>& diffs,
                                           ChangeCategory category, DiffKind kind, bool new_side) {
  std::vector<const Change*> out;
  for (const auto& d : diffs) {
    if (d.kind != kind || d.category != category) continue;
    const auto& side = new_side ? d.new_change : d.old_change;
    if (side) out.push_back(&*side);
  }
  return out;
}

std::string change_list_text(const std::vector<const Change*>& changes) {
  std::string out;
  // At most three summaries are written out: five changes give three of them and "and 2 more".
  for (size_t i = 0; i < changes.size() && i < 3; ++i) {
    if (i) out += "; ";
    out += changes[i]->summary;
  }
  if (changes.size() > 3) out += "; and " + std::to_string(changes.size() - 3) + " more";
  return out;
}

// Searches summary, target and context in lower case. The ending ".vbs" catches script files that
// never mention the language by name.
bool mentions_vbscript(const Change& c) {
  auto has = [](const std::string& text) {
    const std::string lower = unicode_lower(text);
    return lower.find("vbscript") != std::string::npos || lower.find(".vbs") != std::string::npos;
  };
  return has(c.summary) || (c.target && has(*c.target)) || (c.context && has(*c.context));
}

// Answers for a single change what change_verdicts works out for a whole list. It goes through all
// diffs on each call, which is why the list version uses a map instead.
bool starts_using_vbscript(const std::vector<ChangeDiff>& diffs, const Change& change) {
  if (!mentions_vbscript(change)) return false;
  for (const auto& d : diffs) {
    if (d.kind == DiffKind::Changed && d.new_change && *d.new_change == change && d.old_change &&
        mentions_vbscript(*d.old_change)) {
      return false;
    }
  }
  return true;
}

// The prefix is matched with its exact case, and a row without that cell is no VBScript row.
bool is_vbscript_kind(const std::vector<std::string>& row, size_t column) {
  const auto cell = cell_at(row, column);
  return cell && cell->starts_with("VBScript");
}

// Uses the same sorted pairs as the comparison, so both sides of the verdict list their codes in
// the same order.
std::string return_codes_text(const ReturnCodes& codes) {
  std::vector<std::string> parts;
  for (const auto& [code, kind] : sorted_pairs(codes))
    parts.push_back(std::to_string(code) + " " + kind);
  return joined(parts, ", ");
}

// The text shown for a rule in a verdict. Registry and product code rules spell out what they
// test; for other kinds the title has to do.
std::string describe_detection_rule(const DetectionRule& r) {
  if (r.kind == words::detection::kRegistry) {
    std::string out = r.key_path.value_or("");
    if (r.value_name) out += " \\ " + *r.value_name;
    if (r.check_32bit_on_64_system) out += " (32-bit view)";
    // The operator and its value say more than the operation type, which is used only when one of
    // the two is missing.
    if (r.operator_ && r.comparison_value) {
      out += " " + *r.operator_ + " " + *r.comparison_value;
    } else if (r.operation_type) {
      out += " (" + *r.operation_type + ")";
    }
    return out;
  }
  if (r.kind == words::detection::kProductCode) {
    std::string out = r.product_code.value_or("?");
    if (r.product_version) out += ", version " + *r.product_version + " or later";
    return out;
  }
  return r.title;
}

// Makes commands comparable across file names, case and quoting. With the file "Setup-1.2.exe",
// the command "\"Setup-1.2.exe\" /S" becomes "{file} /s", the same as without the quotes.
std::optional<std::string> normalised_command(const InstallCommand& command,
                                              std::string_view file_name) {
  if (!command.command) return std::nullopt;
  std::string text = unicode_lower(*command.command);
  const std::string name = unicode_lower(file_name);
  // An empty name would be found at every position without moving on, and the loop would never
  // end.
  if (!name.empty()) {
    std::string replaced;
    size_t from = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
      replaced.append(text, from, at - from);
      replaced += "{file}";
      from = at + name.size();
    }
    replaced.append(text, from, std::string::npos);
    text = std::move(replaced);
  }
  std::string collapsed;
  // A second pass drops quotes that enclose just the file token. Quotes around a longer path stay,
  // because the token is then only part of what they hold.
  size_t from = 0;
  for (size_t at = text.find("\"{file}\""); at != std::string::npos;
       at = text.find("\"{file}\"", from)) {
    collapsed.append(text, from, at - from);
    collapsed += "{file}";
    // The token with its two quotes is 8 characters long.
    from = at + 8;
  }
  collapsed.append(text, from, std::string::npos);
  return collapsed;
}

std::string signer_text(const SignatureInfo& s) { return s.signer.value_or("an unnamed signer"); }

bool is_off_switch_not_listed(const Updater& new_updater, const UpdaterSwitch& old_switch) {
  // Only switches that turn updates off matter; losing one that turns them on doesn't bring the
  // updater back.
  if (old_switch.turns != "off") return false;
  for (const auto& s : new_updater.switches) {
    if (ascii_iequals(s.setting, old_switch.setting)) return false;
  }
  return true;
}

// The facts and payloads come in as two flags, because their differences serve just to tell
// whether anything differs. The changes must be the sorted diffs of the same two reports, and each
// placeholder list must belong to its own report.
std::vector<Verdict> upgrade_verdicts(const Report& o, const Report& n,
                                      const std::vector<ChangeDiff>& changes, bool facts_differ,
                                      bool payloads_differ, const Placeholders& op,
                                      const Placeholders& np) {
  std::vector<Verdict> out;
  // Reports that agree in all of this get no verdicts at all. Otherwise an identical file would
  // still be told that it installs over the old version.
  if (changes.empty() && !facts_differ && !payloads_differ && o.kind.id == n.kind.id &&
      signatures_alike(o, n)) {
    return out;
  }
  replacement(o, n, out);
  older_version(o, n, out);
  // These checks dereference the deployment data of both reports, so they run only when both have
  // it.
  if (o.deploy && n.deploy) {
    choice_verdict(o.deploy->run_as, n.deploy->run_as, "run-as", "install behaviour",
                   "Install behaviour", out);
    choice_verdict(o.deploy->restart, n.deploy->restart, "restart", "restart behaviour",
                   "Device restart behaviour", out);
    // Only codes and their kinds are compared; the certainty affects the verdict but never causes
    // one.
    if (o.deploy->return_codes && n.deploy->return_codes &&
        sorted_pairs(*o.deploy->return_codes) != sorted_pairs(*n.deploy->return_codes)) {
      out.push_back(verdict(
          "return-codes", VerdictLevel::Action,
          weaker(o.deploy->return_codes->certainty, n.deploy->return_codes->certainty),
          "The return codes changed", "Update the app's return codes in Intune.",
          return_codes_text(*o.deploy->return_codes), return_codes_text(*n.deploy->return_codes)));
    }
    requirement_verdicts(*o.deploy, *n.deploy, out);
    launch_condition_verdicts(*o.deploy, *n.deploy, op, np, out);
    detection_verdicts(o, n, op, np, out);
  }
  command_verdicts(o, n, out);
  signature_verdicts(o, n, out);
  change_verdicts(changes, out);
  updater_verdicts(o, n, out);
  // Lower levels come first. The sort must be stable so that verdicts of one level stay in the
  // order of the checks above, with the answer on replacing the old version ahead of the rest.
  std::stable_sort(out.begin(), out.end(),
                   [](const Verdict& a, const Verdict& b) { return a.level < b.level; });
  return out;
}

}  // namespace tarnsight
