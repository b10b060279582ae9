/*
 * Sorts commands, registry writes and file paths into change categories by looking for fixed
 * keywords in a lower-cased copy, so new keywords must be lower-case as well. A command can
 * collect several matches, while a registry key or file path stops at its first one, which makes
 * the order of those rules part of the result. Registry keys are normalised before the rule chain
 * runs, and a copy in the original case supplies the names shown. The remaining functions build
 * display folders and read a default state back from condition wording; no state is kept between
 * calls.
 */
#include "model/classify.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "base/case_fold.h"
#include "base/text.h"

namespace tarnsight {
namespace {

using C = ChangeCategory;

// Replaces byte for byte, so the result is as long as the input and an offset found in one is
// valid in the other. The registry rules depend on this.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool has(std::string_view text, std::string_view keyword) {
  return text.find(keyword) != std::string_view::npos;
}

// Plain substring search without word boundaries, which is why some keywords carry a space, such
// as "curl ". An empty list gives false.
bool has_any(std::string_view text, std::initializer_list<std::string_view> keywords) {
  for (auto k : keywords) {
    if (has(text, k)) return true;
  }
  return false;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// Without a backslash, find gives npos and substr returns the whole text. A leading backslash
// would give an empty name, so callers pass keys with it already stripped.
std::string_view first_component(std::string_view text) { return text.substr(0, text.find('\\')); }

// Removes every "\wow6432node" (any ASCII case) until none is left, including
// occurrences that a removal brings together. The text has no self-overlap, so
// removing at the output's end as it is built gives the same result as
// searching again from the front after each removal, in linear time.
std::string remove_wow6432node(std::string_view key) {
  constexpr std::string_view kNode = "\\wow6432node";
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    out.push_back(c);
    // Only the tail can have become a match, since one character was just added. For
    // "\wow64\wow6432node32node" the inner node is cut first, leaving "\wow64"; the following
    // "32node" then completes a second node, which is cut too, and the result is empty.
    if (out.size() >= kNode.size() &&
        ascii_iequals(std::string_view(out).substr(out.size() - kNode.size()), kNode)) {
      out.resize(out.size() - kNode.size());
    }
  }
  return out;
}

// First match wins. `k` must be the lower-cased `w`, equally long, because names are cut from `w`
// at offsets measured in `k`; `r` is a short root name, `v` the value name and `leaf` the last
// part of the key as given. Apart from the HKCU and classes rules, the root is not looked at.
std::optional<CategoryText> registry_rules(std::string_view r, std::string_view w,
                                           std::string_view k, std::string_view v,
                                           std::string_view leaf) {
  constexpr std::string_view kCurrentVersion = "software\\microsoft\\windows\\currentversion\\";
  if (k.starts_with(kCurrentVersion)) {
    const std::string_view s = k.substr(kCurrentVersion.size());
    // Compared whole, so a key below "run" is not a startup entry; only RunOnceEx is also accepted
    // with subkeys.
    if (s == "run" || s == "runonce" || s == "runonceex" || s == "runservices" ||
        s == "runservicesonce" || s == "policies\\explorer\\run" || s.starts_with("runonceex\\")) {
      return CategoryText{C::StartsAtSignIn, fmt::format("startup entry '{}' ({})", v, leaf)};
    }
    if (s.starts_with("uninstall\\"))
      return CategoryText{C::UninstallEntry, "Add/Remove Programs entry"};
    if (starts_with_any(s,
                        {"shell extensions\\approved", "explorer\\shelliconoverlayidentifiers"})) {
      return CategoryText{C::ShellExtension, "Explorer shell extension"};
    }
    if (s.starts_with("explorer\\browser helper objects")) {
      return CategoryText{C::BrowserExtension, "Internet Explorer browser helper object"};
    }
    // Ends the search here, so that the classes rules further down cannot claim the key. Other
    // CurrentVersion subkeys without a match fall through to the later rules.
    if (s.starts_with("app paths\\")) return std::nullopt;
  }
  if (k.starts_with("software\\microsoft\\windows nt\\currentversion\\winlogon")) {
    const std::string lv = lower(v);
    // Under Winlogon either the value name or a "\notify" in the key decides; other values there
    // go on to the later rules.
    if (lv == "shell" || lv == "userinit" || has(k, "\\notify")) {
      return CategoryText{C::StartsAtSignIn,
                          fmt::format("Winlogon '{}' (runs at every sign-in)", v)};
    }
  }
  if (k.starts_with(
          "software\\microsoft\\windows nt\\currentversion\\image file execution options\\")) {
    return CategoryText{C::Other, fmt::format("Image File Execution Options for '{}'", leaf)};
  }
  if (k.starts_with("software\\microsoft\\windows nt\\currentversion\\windows") &&
      ascii_iequals(v, "AppInit_DLLs")) {
    return CategoryText{C::Other, "AppInit_DLLs (loads a DLL into every GUI process)"};
  }
  if (k.starts_with("software\\microsoft\\active setup\\installed components\\")) {
    return CategoryText{C::StartsAtSignIn,
                        "Active Setup component (runs once per user at sign-in)"};
  }
  constexpr std::string_view kServices = "system\\currentcontrolset\\services\\";
  if (k.starts_with(kServices)) {
    const std::string_view t = k.substr(kServices.size());
    // Same offset as in `k`, but with the writer's case:
    // "SYSTEM\CurrentControlSet\Services\MySvc\Parameters" leaves "MySvc\Parameters", and the
    // service is shown as 'MySvc'.
    const std::string_view service_part = w.substr(kServices.size());
    // The firewall and event log keys also lie below Services, so they must be tested before the
    // general service result, which takes whatever is left.
    if (t.starts_with("sharedaccess\\parameters\\firewallpolicy")) {
      return CategoryText{C::Firewall, "Windows Firewall rule (registry)"};
    }
    if (t.starts_with("eventlog\\")) {
      return CategoryText{C::Other,
                          fmt::format("event log source '{}'", after_last_backslash(service_part))};
    }
    return CategoryText{C::Service,
                        fmt::format("service registry key '{}'", first_component(service_part))};
  }
  if (k.starts_with("system\\currentcontrolset\\control\\session manager\\environment")) {
    return CategoryText{C::Environment, fmt::format("system environment variable '{}'", v)};
  }
  // The bare key name is matched only under HKCU, and the backslash in the prefix keeps out longer
  // names that merely begin with "environment".
  if (r == "HKCU" && (k == "environment" || k.starts_with("environment\\"))) {
    return CategoryText{C::Environment, fmt::format("user environment variable '{}'", v)};
  }
  if (starts_with_any(k, {"software\\microsoft\\windows defender\\exclusions",
                          "software\\policies\\microsoft\\windows defender\\exclusions"})) {
    return CategoryText{C::DefenderExclusion, "Microsoft Defender exclusion"};
  }
  if (starts_with_any(
          k, {"software\\google\\chrome\\extensions", "software\\microsoft\\edge\\extensions",
              "software\\mozilla\\firefox\\extensions",
              "software\\policies\\google\\chrome\\extensioninstallforcelist",
              "software\\policies\\microsoft\\edge\\extensioninstallforcelist",
              "software\\microsoft\\internet explorer\\toolbar"})) {
    return CategoryText{C::BrowserExtension, "browser extension"};
  }
  if (starts_with_any(k, {"software\\microsoft\\systemcertificates\\root",
                          "software\\policies\\microsoft\\systemcertificates\\root"})) {
    return CategoryText{C::RootCertificate, "trusted root certificate (registry)"};
  }
  if (k.starts_with("software\\registeredapplications")) {
    return CategoryText{C::FileAssociation, "registered application (Default Apps)"};
  }

  // From here on only keys below the classes root matter, and `c` is the part below it.
  const std::optional<std::string_view> sub = hkcr_subkey(r, k);
  if (!sub) return std::nullopt;
  // A suffix of `k`, so its length finds the same place in `w`: for
  // "Software\Classes\MyApp\shell", 28 - 11 = 17 and the name read there is "MyApp".
  const std::string_view c = *sub;
  // The class name keeps its own case: it comes from the same end of W.
  const std::string_view n = first_component(w.substr(w.size() - c.size()));
  // Must come before the open command rule, since a menu item's key can also contain "\shell\" and
  // end in "\command". The same holds for the next rule.
  if (c.starts_with("systemfileassociations\\") && has(c, "\\shell\\")) {
    return CategoryText{C::ShellExtension, "right-click menu item"};
  }
  if (starts_with_any(
          c, {"*\\shellex", "*\\shell\\", "directory\\shell", "directory\\shellex",
              "directory\\background\\shell", "directory\\background\\shellex", "folder\\shell",
              "folder\\shellex", "allfilesystemobjects\\shell", "allfilesystemobjects\\shellex",
              "drive\\shell", "drive\\shellex", "desktopbackground\\shell"}) ||
      has(c, "\\shellex\\contextmenuhandlers")) {
    return CategoryText{C::ShellExtension, "right-click menu entry"};
  }
  if (starts_with_any(c, {"clsid\\", "typelib\\", "interface\\", "appid\\"})) {
    return CategoryText{C::ComRegistration, "COM registration"};
  }
  // Only the first component is shown, so ".txt\shell\open\command" gives "file type .txt" and
  // does not reach the open command rule.
  if (c.starts_with(".")) return CategoryText{C::FileAssociation, fmt::format("file type {}", n)};
  if (has(c, "\\shell\\") && c.ends_with("\\command")) {
    return CategoryText{C::FileAssociation, fmt::format("open command for '{}'", n)};
  }
  // Here the value name decides, not the key: "URL Protocol" written under "myapp" gives "URL
  // protocol 'myapp:'".
  if (is_url_protocol_value(v)) {
    return CategoryText{C::FileAssociation, fmt::format("URL protocol '{}:'", n)};
  }
  return std::nullopt;
}

}  // namespace

// The rules are independent `if`s, so a line that chains several tools yields several pairs.
// Keywords of one rule may stand anywhere in the line, in any order.
std::vector<CategoryText> classify_command(std::string_view command) {
  const std::string c = lower(command);
  std::vector<CategoryText> out;
  const auto add = [&](ChangeCategory category, std::string_view text) {
    out.emplace_back(category, std::string(text));
  };
  if ((has(c, "schtasks") && has_any(c, {"/create", "-create"})) ||
      has(c, "register-scheduledtask")) {
    add(C::ScheduledTask, "creates a scheduled task");
  }
  // The spaces around "create" matter: "sc.exe create MySvc" matches, while the "/create" of
  // schtasks does not.
  if ((has_any(c, {"sc ", "sc.exe"}) && has(c, " create ")) || has(c, "new-service")) {
    add(C::Service, "creates a service");
  }
  if ((has(c, "netsh") && has_any(c, {"advfirewall", "firewall"}) &&
       has_any(c, {" add ", " set "})) ||
      has(c, "new-netfirewallrule")) {
    add(C::Firewall, "adds a firewall rule");
  }
  if ((has(c, "certutil") && has(c, "addstore") && has(c, "root")) ||
      (has(c, "import-certificate") && has(c, "root"))) {
    add(C::RootCertificate, "adds a trusted root certificate");
  }
  if (has_any(c, {"add-mppreference", "set-mppreference"}) && has(c, "exclusion")) {
    add(C::DefenderExclusion, "adds a Microsoft Defender exclusion");
  }
  if ((has(c, "net user") && has(c, "/add")) || has(c, "new-localuser")) {
    add(C::UserAccount, "creates a user account");
  }
  if (has_any(c, {"icacls", "cacls ", "set-acl", "takeown"})) {
    add(C::Permissions, "changes file permissions");
  }
  if (has(c, "regsvr32")) add(C::ComRegistration, "registers a COM server (regsvr32)");
  // The rundll32 route needs its three keywords together, because rundll32 alone says nothing
  // about drivers.
  if (has_any(c, {"pnputil", "dpinst", "devcon"}) ||
      (has(c, "rundll32") && has(c, "setupapi") && has(c, "installhinfsection"))) {
    add(C::Driver, "installs a driver");
  }
  if (has_any(c, {"bitsadmin", "invoke-webrequest", "iwr ", "curl ", "wget ", "downloadfile",
                  "start-bitstransfer"})) {
    add(C::Downloads, "downloads from the network");
  }
  if (has(c, "setx") && has(c, "path")) add(C::Environment, "changes PATH");
  // Removal is tested first and excludes the install branch, so "msiexec /x C:/img/a.msi" is
  // reported only as an uninstall although "/i" occurs in its path.
  if (has(c, "msiexec") && has_any(c, {"/x", "-x ", "/uninstall"})) {
    add(C::RemovesSoftware, "uninstalls a Windows Installer product");
  } else if (has(c, "msiexec") && has_any(c, {"/i", "/package", "/p "})) {
    add(C::RunsCode, "runs another Windows Installer package");
  }
  if (has(c, "reg ") && has(c, " add ") && has(c, "\\run")) {
    add(C::StartsAtSignIn, "adds a Run key (reg add)");
  }
  if (has(c, "wevtutil") && has(c, " im ")) add(C::Other, "registers an event log manifest");
  if (has(c, "bcdedit")) add(C::Other, "changes boot configuration (bcdedit)");
  if (has(c, "shutdown") && has_any(c, {"/r", "-r"})) add(C::Reboot, "restarts the PC");
  return out;
}

std::optional<CategoryText> classify_registry_key(std::string_view root, std::string_view key,
                                                  std::optional<std::string_view> value_name) {
  std::string w = remove_wow6432node(key);
  // Drops leading backslashes so that the prefix rules match from the first character. If the key
  // is empty or all backslashes, npos is clamped to the size and the result is empty.
  w.erase(0, std::min(w.find_first_not_of('\\'), w.size()));
  const std::string k = lower(w);
  // An absent value name becomes an empty one, which matches no value name rule. The views passed
  // here point into `w` and `k`, which outlive the call; the result owns its text.
  return registry_rules(registry_root_short_name(root), w, k, value_name.value_or(""),
                        after_last_backslash(key));
}

std::optional<CategoryText> classify_file_path(std::string_view path) {
  // Lower case and a single separator let each rule below be written once.
  std::string p = lower(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  const std::string_view s = p;
  const bool link = s.ends_with(".lnk") || s.ends_with(".url");
  // Tested before the shortcut rules: a .lnk in the Startup folder also contains "\start menu\"
  // and would otherwise count as a plain shortcut.
  if (has(s, "\\start menu\\programs\\startup\\")) {
    return CategoryText{C::StartsAtSignIn, "item in the Startup folder"};
  }
  if (has(s, "\\system32\\drivers\\") && s.ends_with(".sys")) {
    return CategoryText{C::Driver, "driver file in System32\\drivers"};
  }
  if (s.ends_with("\\system32\\drivers\\etc\\hosts"))
    return CategoryText{C::HostsFile, "hosts file"};
  if (link && has(s, "\\desktop\\")) return CategoryText{C::Shortcut, "desktop shortcut"};
  if (link && has(s, "\\start menu\\")) return CategoryText{C::Shortcut, "Start menu shortcut"};
  return std::nullopt;
}

std::string_view registry_root_short_name(std::string_view root) {
  // The result is a view of a string literal, so it stays valid after `root` is gone.
  static constexpr std::pair<std::string_view, std::string_view> kRoots[] = {
      {"HKCR", "HKCR"}, {"HKEY_CLASSES_ROOT", "HKCR"},
      {"HKCU", "HKCU"}, {"HKEY_CURRENT_USER", "HKCU"},
      {"HKLM", "HKLM"}, {"HKEY_LOCAL_MACHINE", "HKLM"},
      {"HKU", "HKU"},   {"HKEY_USERS", "HKU"},
      {"HKCC", "HKCC"}, {"HKEY_CURRENT_CONFIG", "HKCC"},
  };
  // Upper-casing ASCII and comparing equals comparing ignoring ASCII case.
  for (const auto& [name, short_name] : kRoots) {
    if (ascii_iequals(root, name)) return short_name;
  }
  // An unknown root still goes through the registry rules, where those that look only at the key
  // can match.
  return "HK?";
}

std::optional<std::string_view> hkcr_subkey(std::string_view short_root,
                                            std::string_view lower_key) {
  constexpr std::string_view kClasses = "software\\classes\\";
  if (short_root == "HKCR") return lower_key;
  // The prefix includes the final backslash, so "software\classes" itself gives nothing.
  if (lower_key.starts_with(kClasses)) return lower_key.substr(kClasses.size());
  return std::nullopt;
}

bool is_url_protocol_value(std::string_view name) { return ascii_iequals(name, "URL Protocol"); }

std::string start_menu_folder(bool all_users) {
  return std::string(all_users ? "C:\\ProgramData" : "%AppData%") +
         "\\Microsoft\\Windows\\Start Menu";
}

std::string start_menu_programs_folder(bool all_users) {
  return start_menu_folder(all_users) + "\\Programs";
}

std::string desktop_folder(bool all_users) {
  return std::string(all_users ? "C:\\Users\\Public" : "%UserProfile%") + "\\Desktop";
}

// A file below this folder is recognised by classify_file_path as a Startup item, so the two
// spellings must stay in step.
std::string startup_folder(bool all_users) {
  return start_menu_programs_folder(all_users) + "\\Startup";
}

// Works by phrase search: Off phrases win over install-time ones, and a missing or unrecognised
// text counts as On. The phrases must therefore follow the condition wording exactly, in lower
// case.
DefaultState default_state_kind(std::optional<std::string_view> text) {
  if (!text) return DefaultState::On;
  // Every phrase is ASCII, so of the Unicode lower-case mapping only A-Z and
  // U+212A KELVIN SIGN (to "k") can change what matches.
  std::string lower;
  lower.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c >= 'A' && c <= 'Z') {
      lower.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text->substr(i, 3) == "\xE2\x84\xAA") {
      lower.push_back('k');
      // Together with the loop's own step this skips the sign's three bytes. Near the end substr
      // returns fewer bytes, which cannot equal the sign.
      i += 2;
    } else {
      lower.push_back(c);
    }
  }
  constexpr std::string_view kOff[] = {
      "false on a default install",
      "off by default",
      "default: skipped",
      "not installed by default",
      "does not run",
      "unticked by default",
      "unchecked by default",
      "not in the default setup type",
  };
  constexpr std::string_view kAtInstallTime[] = {
      "depends on values only known at install time",
      "whose default depends",
      "decided at install time",
      "decided by the setup's [code]",
  };
  // Searched first, so a text holding both "off by default" and "decided at install time" gives
  // Off.
  for (auto phrase : kOff) {
    if (lower.find(phrase) != std::string::npos) return DefaultState::Off;
  }
  for (auto phrase : kAtInstallTime) {
    if (lower.find(phrase) != std::string::npos) return DefaultState::AtInstallTime;
  }
  return DefaultState::On;
}

}  // namespace tarnsight
