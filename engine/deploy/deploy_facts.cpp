/*
 * Works out the deployment settings of a scanned installer: run-as context, restart behaviour,
 * return codes, detection, architecture and minimum Windows. build_deploy takes over the
 * deployment data already in the report, has the updaters detected, lets fill_for_kind add what
 * the installer kind allows, and then derives the minimum Windows from the collected requirements.
 * That last step has to follow the kind's step, which can add such a requirement. Each choice
 * carries a certainty and a basis text that explains it to the reader.
 */
#include "engine/deploy/deploy_facts.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "engine/deploy/ascii_text.h"
#include "engine/deploy/detection.h"
#include "engine/deploy/inno_arch.h"
#include "engine/deploy/launch_arch.h"
#include "engine/deploy/uninstall_key.h"
#include "engine/updater.h"
#include "model/build.h"
#include "model/classify.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using deploy::contains;

// Builds a run-as choice. Any value but "system" is labelled "User", so this helper doesn't suit
// other settings; those go through deploy_choice.
DeployChoice choice(std::string_view value, Certainty certainty, std::string basis) {
  DeployChoice c;
  c.value = std::string(value);
  c.label = value == "system" ? "System" : "User";
  c.certainty = certainty;
  c.basis = std::move(basis);
  return c;
}

// Gives the whole table one certainty and one basis, since the codes come from the installer
// kind's documentation and not from the file.
ReturnCodes return_codes(std::span<const ReturnCodeRow> table, Certainty certainty,
                         std::string_view basis) {
  return ReturnCodes{return_codes_from_table(table), certainty, std::string(basis)};
}

// The first restart request that happens on a default install (or may).
const Change* restart_change(const std::vector<Change>& changes) {
  for (const auto& change : changes) {
    if (change.category != ChangeCategory::Reboot) continue;
    // Skips a restart whose condition is off by default. One without a condition, or whose default
    // state is anything else, still counts.
    if (change.condition && default_state_kind(*change.condition) == DefaultState::Off) continue;
    // Points into the caller's list, so it is valid only as long as that list is unchanged.
    return &change;
  }
  return nullptr;
}

// Derives the run-as context from the wording of the install scope fact. Without that fact the
// choice stays unset.
void msi_run_as(const Report& report, Deploy& d) {
  const auto scope = fact_value_by_label(report.facts, words::kFactInstallScope);
  if (!scope) return;
  // Has to come before the plain "Per-machine" test, which would match this text as well and give
  // the wrong explanation.
  if (scope->starts_with("Per-machine when run as administrator")) {
    d.run_as = choice("system", Certainty::Certain,
                      "ALLUSERS=2: per-machine when run with administrator rights, which Intune's "
                      "System context has.");
  } else if (scope->starts_with("Per-machine")) {
    d.run_as =
        choice("system", Certainty::Certain, "The package installs per-machine, for all users.");
  } else if (scope->starts_with("Per-user by default")) {
    d.run_as = choice("user", Certainty::Certain,
                      "Per-user by default (MSIINSTALLPERUSER=1). Run as System it would install "
                      "for the System account; to install for everyone instead, add ALLUSERS=1 to "
                      "the command.");
  } else {
    // Catches any remaining wording and treats it as an unset ALLUSERS. A new scope text in the
    // reader therefore needs its own branch here.
    d.run_as = choice("user", Certainty::Certain,
                      "ALLUSERS isn't set, so it installs for the user who runs it. Run as System "
                      "it would install for the System account.");
  }
}

// The choice is the same for all MSI packages. A restart request found among the changes only adds
// a sentence to the basis, naming its context or, without one, "restart action".
void msi_restart(const Report& report, Deploy& d) {
  std::string basis =
      "The command passes /norestart; msiexec then reports a needed restart as 3010.";
  if (const Change* change = restart_change(report.changes)) {
    basis += " This package asks for one (" +
             (change->context ? *change->context : std::string("restart action")) + ").";
  }
  d.restart = deploy_choice("basedOnReturnCode", "Determine behaviour based on return codes",
                            Certainty::Certain, basis);
}

// A launch condition together with the evidence it came from. Both pointers lead into the
// requirements list that was searched, so they must be used before anything is added to or removed
// from it.
struct WordSizeCondition {
  WordSizeLimit limit = WordSizeLimit::None;
  const std::string* condition = nullptr;
  const Evidence* evidence = nullptr;
};

// The first launch condition that allows only one word size of Windows.
std::optional<WordSizeCondition> word_size_condition(const std::vector<Requirement>& requirements) {
  for (const auto& r : requirements) {
    if (r.label != "Launch condition") continue;
    for (const auto& e : r.evidence) {
      // The launch condition's text is in the evidence row, so evidence without a row, or from
      // another table, can't be judged.
      if (e.table != "LaunchCondition" || !e.row) continue;
      const WordSizeLimit limit = launch_condition_word_size(*e.row);
      if (limit != WordSizeLimit::None) return WordSizeCondition{limit, &*e.row, &e};
    }
  }
  return std::nullopt;
}

// An x86 or x64 package's architecture requirement as its launch conditions
// leave it: a condition on VersionNT64 takes one word size away.
void narrow_by_launch_condition(const std::vector<Requirement>& requirements, bool x86_package,
                                Requirement& r) {
  const auto found = word_size_condition(requirements);
  if (!found) return;
  const bool only_32 = found->limit == WordSizeLimit::Only32Bit;
  // The package already says 64-bit Windows, so a condition demanding the same changes nothing and
  // the requirement stays as it was.
  if (!only_32 && !x86_package) return;  // an x64 package needs 64-bit Windows anyway
  const std::string because = "its launch condition " + *found->condition + " rules out " +
                              (only_32 ? "64-bit" : "32-bit") + " Windows";
  if (!only_32) {
    r.value = "32-bit package: installs on 64-bit Windows only (" + because + ")";
    // An x86 package normally lists x86 and x64; a condition that rules out 32-bit Windows leaves
    // x64.
    r.architectures = {"x64"};
    r.met = true;
  } else if (x86_package) {
    r.value = "32-bit package: installs on 32-bit Windows only (" + because + ")";
    r.architectures = {"x86"};
    // As elsewhere in these requirements, met tells whether x64 Windows satisfies them. This
    // package refuses 64-bit Windows, so it is false.
    r.met = false;
  } else {
    // The package needs 64-bit Windows while its condition admits 32-bit alone. No system fits
    // both, hence the empty architecture list.
    r.value = "64-bit Windows only (x64 package), but " + because + ": it installs on no Windows";
    r.architectures.clear();
    r.met = false;
  }
  // Copies the launch condition's evidence behind the Template evidence, so the reader can see
  // both sources of the narrowed answer.
  r.evidence.push_back(*found->evidence);
}

// Turns the platform in the MSI's Template into an architecture requirement, then lets launch
// conditions narrow it.
void msi_architecture(const Report& report, Deploy& d) {
  const auto template_value = fact_value_by_label(report.facts, words::msi::kFactPlatformLanguages);
  if (!template_value) return;
  // The Template holds the platform, a semicolon and the languages: "x64;1033" gives "x64". For
  // ";1033" the platform is empty, which is treated like "Intel", a 32-bit package.
  const std::string platform =
      ascii_lower_copy(trim_text(template_value->substr(0, template_value->find(';'))));
  Requirement r;
  r.label = "Architecture";
  if (platform.empty() || platform == "intel") {
    r.value = "32-bit package: installs on 32-bit and 64-bit Windows";
    r.architectures = {"x86", "x64"};
    r.met = true;
  } else if (platform == "x64" || platform == "amd64") {
    r.value = "64-bit Windows only (x64 package)";
    r.architectures = {"x64"};
    r.met = true;
  } else if (platform == "intel64") {
    r.value = "Itanium Windows only (Itanium package): no Windows 10 or 11 runs on Itanium";
    r.met = false;
  } else if (platform == "arm64") {
    r.value =
        "Arm64 Windows only (Arm64 package). Intune's v1.0 architectures can't name Arm64, so the "
        "JSON adds a requirement script";
    r.architectures = {"arm64"};
    r.met = false;
  } else if (platform == "arm") {
    r.value = "32-bit Arm Windows only (Arm package)";
    r.architectures = {"arm"};
    r.met = false;
  } else {
    // An unknown platform gives no requirement at all, as opposed to a guessed one.
    return;
  }
  r.certainty = Certainty::Certain;
  Evidence e = evidence_from("MSI summary information: Template");
  e.raw = std::string(*template_value);
  r.evidence.push_back(std::move(e));
  const bool x86_package = platform.empty() || platform == "intel";
  // Only x86 and x64 packages are narrowed; the texts and lists in narrow_by_launch_condition are
  // written for these two.
  if (x86_package || platform == "x64" || platform == "amd64") {
    narrow_by_launch_condition(d.requirements, x86_package, r);
  }
  // Goes to the front, ahead of the requirements already there. This must follow the narrowing,
  // which holds pointers into the list that an insertion would invalidate.
  d.requirements.insert(d.requirements.begin(), std::move(r));
}

// The answer for the setup's 64-bit install mode. Without the reader's
// "64-bit mode on:" part nothing says the setup runs in 64-bit mode, so it is
// taken as Inno Setup's default, 32-bit mode.
ArchAnswer inno_64bit_mode(std::optional<std::string_view> fact) {
  constexpr std::string_view marker = "64-bit mode on:";
  if (!fact) return ArchAnswer::No;
  const size_t at = fact->find(marker);
  if (at == std::string_view::npos) return ArchAnswer::No;
  // Takes the expression after the marker, up to a second marker if there is one. For "allowed:
  // x64; 64-bit mode on: x64" that is the final "x64", and the question is then whether it covers
  // x64 Windows.
  std::string_view rest = fact->substr(at + marker.size());
  rest = rest.substr(0, rest.find(marker));
  return inno_architecture_allowed(rest, InnoArch::X64);
}

void inno_architecture(std::optional<std::string_view> fact, Deploy& d) {
  // Keeps the part before the semicolon, which holds the allowed architectures; the 64-bit mode
  // part is handled by inno_64bit_mode. "allowed: x64; 64-bit mode on: x64" ends up as "x64". A
  // missing fact gives an empty text and so no requirement.
  std::string_view t = fact ? fact->substr(0, fact->find(';')) : std::string_view();
  while (t.starts_with("allowed:")) t.remove_prefix(8);
  t = trim_text(t);
  if (t.empty()) return;
  const ArchAnswer x86 = inno_architecture_allowed(t, InnoArch::X86);
  const ArchAnswer x64 = inno_architecture_allowed(t, InnoArch::X64);
  const ArchAnswer arm64 = inno_architecture_allowed(t, InnoArch::Arm64);
  Requirement r;
  r.label = "Architecture";
  if (x86 == ArchAnswer::Yes) r.architectures.push_back("x86");
  if (x64 == ArchAnswer::Yes) {
    r.architectures.push_back("x64");
  } else if (arm64 == ArchAnswer::Yes && r.architectures.empty()) {
    // arm64 is listed when neither x86 nor x64 is allowed. In a mixed case the list leaves it out,
    // but the text built below still names Windows on Arm64.
    r.architectures.push_back("arm64");
  }
  std::string names;
  auto name = [&](ArchAnswer a, std::string_view n) {
    if (a != ArchAnswer::Yes) return;
    if (!names.empty()) names += ", ";
    names += n;
  };
  name(x86, "32-bit Windows");
  name(x64, "64-bit Windows (x64)");
  name(arm64, "Windows on Arm64");
  const std::string expr(t);
  // The order of these branches matters. An unreadable expression may yield no names, so it has to
  // be caught before the test for empty names, which would claim that the setup installs nowhere.
  if (ascii_iequals(t, "any")) {
    r.value = "No architecture limit (ArchitecturesAllowed isn't set): installs on " + names;
  } else if (x64 == ArchAnswer::Unreadable) {
    r.value = "Allowed: " + expr + " (an expression Tarnsight can't read)";
  } else if (names.empty()) {
    r.value = "Allowed: " + expr + " (no Windows it can install on)";
  } else if (r.architectures == std::vector<std::string>{"arm64"}) {
    r.value = "Allowed: " + expr + ": installs on " + names +
              " only (Intune's v1.0 architectures can't name Arm64, so the JSON adds a "
              "requirement script)";
  } else {
    r.value = "Allowed: " + expr + ": installs on " + names;
  }
  r.certainty = x64 == ArchAnswer::Unreadable ? Certainty::CantTell : Certainty::Certain;
  // Leaves met unset for an unreadable expression, so that "unknown" isn't mistaken for "not met".
  if (x64 != ArchAnswer::Unreadable) r.met = x64 == ArchAnswer::Yes;
  r.evidence.push_back(evidence_from("Inno Setup [Setup] ArchitecturesAllowed"));
  d.requirements.push_back(std::move(r));
}

void inno_minimum_windows(const Report& report, Deploy& d) {
  const auto value = fact_value_by_label(report.facts, words::inno::kFactMinimumWindows);
  if (!value) return;
  Requirement r;
  r.label = "Minimum Windows";
  r.value = std::string(*value) + " or later";
  r.certainty = Certainty::Certain;
  std::string_view nt = *value;
  // Takes what follows the last "NT " and drops closing brackets: "Windows 10 (NT 10.0.17763)"
  // gives "10.0.17763". Without "NT " the whole value is tried as a version.
  if (const size_t at = nt.rfind("NT "); at != std::string_view::npos) nt = nt.substr(at + 3);
  while (!nt.empty() && nt.back() == ')') nt.remove_suffix(1);
  nt = trim_text(nt);
  // A version that can't be parsed still leaves a readable requirement, but choose_minimum_windows
  // passes over it because min_windows is unset.
  if (parse_nt_version(nt)) r.min_windows = std::string(nt);
  r.evidence.push_back(evidence_from("Inno Setup [Setup] MinVersion"));
  d.requirements.push_back(std::move(r));
}

// Translates the strictest minimum version among the requirements into an entry of Intune's
// release list. The highest version wins because all requirements must hold together.
void choose_minimum_windows(Deploy& d) {
  const Requirement* chosen = nullptr;
  NtVersion best;
  for (const auto& r : d.requirements) {
    if (!r.min_windows) continue;
    const auto v = parse_nt_version(*r.min_windows);
    if (!v) continue;
    // Testing chosen first means best isn't compared before it has a value. Of two equal versions
    // the earlier requirement is kept and supplies the certainty and basis.
    if (!chosen || *v > best) {
      chosen = &r;
      best = *v;
    }
  }
  // Clears any value carried over from existing deployment data, so the result reflects the
  // current requirements alone.
  d.minimum_windows.reset();
  if (!chosen) return;
  // The first entry is taken as the oldest release, and the loop below returns the first match, so
  // the table has to be sorted by rising build number.
  const auto& lowest = INTUNE_WINDOWS_RELEASES[0];
  // Anything before Windows 10, such as NT 6.1, and any 10.0 build up to the oldest listed one
  // fits the lowest choice.
  if (best.major < 10 || (best.major == 10 && best.minor == 0 && best.build <= lowest.build)) {
    d.minimum_windows = deploy_choice(
        lowest.value, lowest.label, chosen->certainty,
        "The installer needs " + chosen->value + ". Intune manages nothing older than " +
            std::string(lowest.label) + ", the lowest choice in its list, so that choice fits.");
    return;
  }
  // The list is compared by build number within NT 10.0, so for any other version the builds would
  // say nothing and no choice is made.
  if (best.major != 10 || best.minor != 0) return;
  for (const auto& release : INTUNE_WINDOWS_RELEASES) {
    // Skips releases that are too old. If the list had builds 100, 200 and 300, a requirement of
    // 150 would pick 200. A requirement above the newest build picks nothing and leaves the
    // setting empty.
    if (release.build < best.build) continue;
    d.minimum_windows =
        deploy_choice(release.value, release.label, chosen->certainty,
                      "The installer needs " + chosen->value + ". " + std::string(release.label) +
                          " is the oldest release in Intune's list that meets it.");
    return;
  }
}

// Tells build_deploy whether the kind has deployment facts of its own or whether just the updater
// is worth keeping.
enum class Handling { NotHandled, Handled };

// Has one branch per installer kind that sets what is known for it and returns. Settings a branch
// doesn't touch stay as they came in, so an absent choice means that nothing supports one.
Handling fill_for_kind(const Report& report, Deploy& d) {
  const std::string_view kind = report.kind.id;
  if (kind == words::kind::kMsi) {
    msi_run_as(report, d);
    msi_restart(report, d);
    d.return_codes =
        return_codes(MSI_RETURN_CODES, Certainty::Certain,
                     "Windows Installer's documented exit codes. Anything else is a failure.");
    msi_architecture(report, d);
    add_detection(report, d, ArchAnswer::No);
    return Handling::Handled;
  }
  if (kind == words::kind::kInno) {
    const auto architectures = fact_value_by_label(report.facts, words::inno::kFactArchitectures);
    // Worked out ahead of detection, which takes it as an argument. The other kinds pass No.
    const ArchAnswer mode64 = inno_64bit_mode(architectures);
    if (const auto hit = find_uninstall_key(report.changes)) {
      // The hive of the uninstall key shows whether the app is registered per user or per machine.
      // Without such a key the run-as choice stays open.
      d.run_as = run_as_from_hive(hit->root, Certainty::Certain, "Inno Setup");
    }
    add_detection(report, d, mode64);
    d.restart = deploy_choice(
        "basedOnReturnCode", "Determine behaviour based on return codes", Certainty::Certain,
        "The command passes /RESTARTEXITCODE=3010, so Setup returns 3010 when a restart is "
        "needed. Without it, Inno Setup returns 0 and Intune never learns a restart is pending.");
    d.return_codes = return_codes(
        INNO_RETURN_CODES, Certainty::Certain,
        "Inno Setup's documented exit codes. Any other non-zero code means Setup didn't finish.");
    inno_architecture(architectures, d);
    inno_minimum_windows(report, d);
    return Handling::Handled;
  }
  if (kind == words::kind::kNsis) {
    if (const auto hit = find_uninstall_key(report.changes)) {
      // Rated Likely, not Certain as for Inno Setup and Burn, because here a script decides what
      // is registered.
      d.run_as = run_as_from_hive(hit->root, Certainty::Likely, "The script");
    }
    add_detection(report, d, ArchAnswer::No);
    d.return_codes = return_codes(
        NSIS_RETURN_CODES, Certainty::Certain,
        "NSIS's documented exit codes. The script can set others with SetErrorLevel, and NSIS "
        "defines none for a needed restart.");
    // The restart choice is set only if the script may restart Windows by default, since NSIS has
    // no exit code to base it on.
    if (const Change* change = restart_change(report.changes)) {
      d.restart =
          deploy_choice("allow", "App install may force a device restart", Certainty::Likely,
                        "The script can restart Windows itself (" + change->summary +
                            "), and NSIS has no exit code that tells Intune.");
    }
    return Handling::Handled;
  }
  if (kind == words::kind::kBurn) {
    if (const auto hit = find_uninstall_key(report.changes)) {
      d.run_as = run_as_from_hive(hit->root, Certainty::Certain, "The bundle");
    }
    add_detection(report, d, ArchAnswer::No);
    d.restart = deploy_choice(
        "basedOnReturnCode", "Determine behaviour based on return codes", Certainty::Likely,
        "The command passes /norestart; Burn then reports a needed restart as 3010, the way "
        "Windows Installer does.");
    d.return_codes = return_codes(MSI_RETURN_CODES, Certainty::Likely,
                                  "WiX Burn returns Windows Installer's exit codes for the chain "
                                  "it runs.");
    return Handling::Handled;
  }
  if (kind == words::kind::kSquirrel) {
    // The key's presence is enough here; its hive isn't looked at, because Squirrel installs per
    // user.
    if (find_uninstall_key(report.changes)) {
      d.run_as = deploy_choice(
          "user", "User", Certainty::Likely,
          "Squirrel installs into the user's own profile (LocalAppData). Run as System, it would "
          "install into the System account's profile.");
    }
    add_detection(report, d, ArchAnswer::No);
    return Handling::Handled;
  }
  if (kind == words::kind::kAdvancedInstaller) {
    add_detection(report, d, ArchAnswer::No);
    d.return_codes = return_codes(MSI_RETURN_CODES, Certainty::Likely,
                                  "The bootstrapper passes on Windows Installer's exit codes from "
                                  "the MSI it installs.");
    return Handling::Handled;
  }
  // These kinds get detection alone. Of the custom installers, 7-Zip's own qualifies, recognised
  // by the same label text that commands.cpp uses; the rest count as not handled.
  if (kind == words::kind::kMsix || kind == words::kind::kQtIfw ||
      kind == words::kind::kInstallBuilder || kind == words::kind::kInstall4j ||
      kind == words::kind::kInstallShield ||
      (kind == words::kind::kCustomInstaller && contains(report.kind.label, "7zipInstall"))) {
    add_detection(report, d, ArchAnswer::No);
    return Handling::Handled;
  }
  return Handling::NotHandled;
}

}  // namespace

DeployChoice deploy_choice(std::string_view value, std::string_view label, Certainty certainty,
                           std::string_view basis) {
  return DeployChoice{std::string(value), std::string(label), certainty, std::string(basis)};
}

std::vector<ReturnCode> return_codes_from_table(std::span<const ReturnCodeRow> table) {
  std::vector<ReturnCode> out;
  out.reserve(table.size());
  for (const auto& row : table) {
    out.push_back(ReturnCode{row.code, std::string(row.kind), std::string(row.meaning)});
  }
  return out;
}

// Maps the hive of the uninstall key to a run-as choice. HKCU means the user; any other root is
// treated as machine-wide. The subject opens the basis sentence, so callers pass it with a capital
// letter.
DeployChoice run_as_from_hive(std::string_view root, Certainty certainty,
                              std::string_view subject) {
  if (root == "HKCU") {
    return choice("user", certainty,
                  std::string(subject) +
                      " registers this app under HKCU, so it installs for one user. Run as "
                      "System, it would install into the System account's own profile.");
  }
  return choice(
      "system", certainty,
      std::string(subject) + " registers this app under HKLM, so it installs for all users.");
}

void build_deploy(Report& report) {
  // Moves existing data out instead of starting afresh, because msi_architecture searches the
  // requirements already in it for launch conditions.
  Deploy d = report.deploy ? std::move(*report.deploy) : Deploy{};
  // A moved-from optional still counts as set. Clearing it means the report has no deployment data
  // unless something is stored again below.
  report.deploy.reset();
  d.updater = detect_updaters(report);
  const Handling handling = fill_for_kind(report, d);
  choose_minimum_windows(d);
  if (handling == Handling::NotHandled) {
    // For a kind that isn't handled, the updater is moved into a fresh Deploy and everything else
    // is dropped, including requirements that came in with the report. Without an updater the
    // report ends up with no deployment data.
    if (d.updater) {
      Deploy only;
      only.updater = std::move(d.updater);
      report.deploy = std::move(only);
    }
    return;
  }
  // A result equal to a default Deploy holds nothing to show, so it isn't stored; a present value
  // thus means there is something in it.
  if (!(d == Deploy{})) report.deploy = std::move(d);
}

}  // namespace tarnsight
