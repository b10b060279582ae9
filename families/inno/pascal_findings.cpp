// The Note and the capability Changes drawn from a scan of the compiled
// [Code] script.
#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/inno/pascal.h"
#include "model/build.h"

namespace tarnsight::inno {

namespace {

// One row per known function. `key` must be in the form that api_key returns, lower case without
// the A or W ending, or it will never match.
struct ApiRow {
  std::string_view key;
  std::string_view text;
  std::optional<ChangeCategory> category;  // none: recognised, but reported by nothing
};

constexpr std::string_view kStarts = "starts processes";
constexpr std::string_view kServices = "service control API";
constexpr std::string_view kRegistry = "writes the registry directly";
constexpr std::string_view kNetwork = "network access";
constexpr std::string_view kUsers = "creates user accounts / group membership";
constexpr std::string_view kCerts = "adds certificates to a store";
constexpr std::string_view kPermissions = "changes permissions";

// The size must equal the number of rows: a spare element would have an empty key and no category.
// Rows are compared for full equality, so their order has no effect on the result, and a key such
// as "createprocessw" would be dead.
constexpr std::array<ApiRow, 26> kApiRows = {{
    {"winexec", kStarts, ChangeCategory::RunsCode},
    {"shellexecute", kStarts, ChangeCategory::RunsCode},
    {"shellexecuteex", kStarts, ChangeCategory::RunsCode},
    {"createprocess", kStarts, ChangeCategory::RunsCode},
    {"createprocessasuser", kStarts, ChangeCategory::RunsCode},
    {"createservice", kServices, ChangeCategory::Service},
    {"startservice", kServices, ChangeCategory::Service},
    {"changeserviceconfig", kServices, ChangeCategory::Service},
    {"changeserviceconfig2", kServices, ChangeCategory::Service},
    {"regsetvalueex", kRegistry, ChangeCategory::Registry},
    {"regcreatekeyex", kRegistry, ChangeCategory::Registry},
    {"regsetkeyvalue", kRegistry, ChangeCategory::Registry},
    {"urldownloadtofile", kNetwork, ChangeCategory::Downloads},
    {"internetopen", kNetwork, ChangeCategory::Downloads},
    {"internetopenurl", kNetwork, ChangeCategory::Downloads},
    {"winhttpopen", kNetwork, ChangeCategory::Downloads},
    {"httpsendrequest", kNetwork, ChangeCategory::Downloads},
    {"netuseradd", kUsers, ChangeCategory::UserAccount},
    {"netlocalgroupaddmembers", kUsers, ChangeCategory::UserAccount},
    {"certaddencodedcertificatetostore", kCerts, ChangeCategory::RootCertificate},
    {"certaddcertificatecontexttostore", kCerts, ChangeCategory::RootCertificate},
    {"setfilesecurity", kPermissions, ChangeCategory::Permissions},
    {"setsecurityinfo", kPermissions, ChangeCategory::Permissions},
    {"setnamedsecurityinfo", kPermissions, ChangeCategory::Permissions},
    // Recognised so that no firewall reading applies; no Change.
    {"terminateprocess", "can terminate processes", std::nullopt},
    {"setenvironmentvariable", "sets environment variables for the setup process", std::nullopt},
}};

// What a group of support functions can do. The text becomes the summary of the Change, and the
// category also decides its place among the others.
struct Capability {
  std::string_view text;
  ChangeCategory category;
};

// The import table below refers to these entries by position. Add new ones at the end, or renumber
// the table, since an entry put in the middle would give later imports the wrong capability.
constexpr std::array<Capability, 12> kCapabilities = {{
    {"can run programs (Exec)", ChangeCategory::RunsCode},
    {"can open programs/documents (ShellExec)", ChangeCategory::RunsCode},
    {"can create COM/OLE objects", ChangeCategory::RunsCode},
    {"can download files", ChangeCategory::Downloads},
    {"can register COM servers", ChangeCategory::ComRegistration},
    {"can create shortcuts", ChangeCategory::Shortcut},
    {"can write files", ChangeCategory::Files},
    {"can delete files/folders", ChangeCategory::Files},
    {"can edit INI files", ChangeCategory::Files},
    {"can write registry values", ChangeCategory::Registry},
    {"can delete registry keys/values", ChangeCategory::Registry},
    {"can schedule file replacement at restart", ChangeCategory::Reboot},
}};

// Import name -> index into kCapabilities.
constexpr std::array<std::pair<std::string_view, size_t>, 40> kImports = {{
    {"EXEC", 0},
    {"EXECASORIGINALUSER", 0},
    {"EXECANDCAPTUREOUTPUT", 0},
    {"EXECANDLOGOUTPUT", 0},
    {"SHELLEXEC", 1},
    {"SHELLEXECASORIGINALUSER", 1},
    {"CREATEOLEOBJECT", 2},
    {"GETACTIVEOLEOBJECT", 2},
    {"CREATECOMOBJECT", 2},
    {"DOWNLOADTEMPORARYFILE", 3},
    {"DOWNLOADTEMPORARYFILESIZE", 3},
    {"DOWNLOADTEMPORARYFILEDATE", 3},
    {"CREATEDOWNLOADPAGE", 3},
    {"REGISTERSERVER", 4},
    {"UNREGISTERSERVER", 4},
    {"REGISTERTYPELIBRARY", 4},
    {"UNREGISTERTYPELIBRARY", 4},
    {"CREATESHELLLINK", 5},
    {"SAVESTRINGTOFILE", 6},
    {"SAVESTRINGSTOFILE", 6},
    {"SAVESTRINGSTOUTF8FILE", 6},
    {"SAVESTRINGSTOUTF8FILEEX", 6},
    {"DELETEFILE", 7},
    {"DELTREE", 7},
    {"REMOVEDIR", 7},
    {"SETINISTRING", 8},
    {"SETINIINT", 8},
    {"SETINIBOOL", 8},
    {"DELETEINIENTRY", 8},
    {"DELETEINISECTION", 8},
    {"REGWRITESTRINGVALUE", 9},
    {"REGWRITEEXPANDSTRINGVALUE", 9},
    {"REGWRITEMULTISTRINGVALUE", 9},
    {"REGWRITEDWORDVALUE", 9},
    {"REGWRITEQWORDVALUE", 9},
    {"REGWRITEBINARYVALUE", 9},
    {"REGDELETEVALUE", 10},
    {"REGDELETEKEYINCLUDINGSUBKEYS", 10},
    {"REGDELETEKEYIFEMPTY", 10},
    {"RESTARTREPLACE", 11},
}};

// The function name without trailing upper-case 'A' and 'W', lower-cased.
std::string api_key(std::string_view function) {
  // Turns RegSetValueExA and RegSetValueExW both into "regsetvalueex". The loop removes every
  // trailing capital A or W, not just one, so a name made only of these letters becomes empty; the
  // emptiness test must come first because back() needs a character.
  while (!function.empty() && (function.back() == 'A' || function.back() == 'W')) {
    function.remove_suffix(1);
  }
  return ascii_lower_copy(function);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// Sets the certainty in one place, so all Changes drawn from the script are marked as likely.
Change likely_change(ChangeCategory category, std::string summary, std::string target,
                     const Evidence& evidence) {
  Change c = change_new(category, Certainty::Likely, summary);
  c.target = std::move(target);
  return change_with_evidence(std::move(c), evidence);
}

}  // namespace

// Copies the header evidence and replaces only the raw text, so the other fields still point to
// the header. A 2048-byte script with the mark gives "CompiledCodeText, 2048 bytes, IFPS
// bytecode".
Evidence code_evidence(const CodeScan& scan, const Evidence& header) {
  Evidence e = header;
  e.raw = fmt::format("CompiledCodeText, {} bytes{}", scan.code_length,
                      scan.is_ifps ? ", IFPS bytecode" : "");
  return e;
}

// Adds the note whatever the scan holds, even for a length of 0, so the caller has to decide
// whether there is a script to announce.
void push_code_note(Report& report, const CodeScan& scan, const Evidence& evidence) {
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(
              note_new(NoteLevel::Limit, "The setup contains Pascal Script code ([Code])"),
              fmt::format(
                  "{} of compiled script. It runs during setup and can do things not "
                  "listed in the setup's tables; what it does at run time can't be fully "
                  "read. Calls and strings visible in it are listed as 'likely' under Code.",
                  format_size(scan.code_length))),
          evidence));
}

void push_own_dll_changes(Report& report, const CodeScan& scan, const Evidence& evidence,
                          bool elevated) {
  // Groups the functions by DLL name so that each DLL is reported as a whole. The map gives a
  // fixed order by name, and names that differ only in case form separate groups.
  std::map<std::string, std::vector<std::string>> groups;
  for (const DllImport& d : scan.dll_imports) {
    // An empty phase stands for both phases and is kept; only imports limited to the uninstaller
    // are left out.
    if (d.from_setup_files && d.phase != "uninstall") groups[d.dll].push_back(d.function);
  }
  for (const auto& [dll, functions] : groups) {
    // A guess from names alone: "shellex" in the DLL name, or "shellext" or "contextmenu" in any
    // of its functions, is enough. ShellExtReg.dll matches whatever its functions are called.
    bool shell = ascii_lower_copy(dll).find("shellex") != std::string::npos;
    for (const std::string& f : functions) {
      const std::string lower = ascii_lower_copy(f);
      shell = shell || lower.find("shellext") != std::string::npos ||
              lower.find("contextmenu") != std::string::npos;
    }
    // Comes in addition to the Change below, so such a DLL gives two: the shell extension first,
    // then the calls into it.
    if (shell) {
      report_push_change(
          report,
          likely_change(ChangeCategory::ShellExtension,
                        fmt::format("[Code] likely installs a shell extension via its own {}", dll),
                        join(functions), evidence));
    }
    // Reported for every group. `elevated` alters only the context text, not whether the Change is
    // made.
    report_push_change(
        report,
        change_with_context(likely_change(ChangeCategory::RunsCode,
                                          fmt::format("[Code] calls functions in its own {}", dll),
                                          join(functions), evidence),
                            elevated ? "runs inside setup, with its rights" : "runs inside setup"));
  }
}

void push_api_changes(Report& report, const CodeScan& scan, const Evidence& evidence) {
  // The DLL is not part of the key, so a function declared from two DLLs is reported once, with
  // the first DLL in the target. The name is kept as declared, so CreateProcessA and
  // CreateProcessW give a Change each.
  std::set<std::pair<ChangeCategory, std::string>> reported;
  for (const DllImport& d : scan.dll_imports) {
    const std::string key = api_key(d.function);
    std::optional<std::pair<ChangeCategory, std::string_view>> found;
    bool known = false;
    for (const ApiRow& row : kApiRows) {
      if (row.key == key) {
        known = true;
        // A row without a category sets `known` but leaves `found` empty, so the function gives no
        // Change and also skips the firewall test below.
        if (row.category) found = std::pair{*row.category, row.text};
        break;
      }
    }
    // Only functions missing from the table are judged by their DLL. An unlisted function of
    // FirewallAPI.dll becomes a firewall Change whatever it is called.
    if (!known) {
      const std::string dll = ascii_lower_copy(d.dll);
      if (dll.find("netfw") != std::string::npos || dll.find("firewallapi") != std::string::npos) {
        found = std::pair{ChangeCategory::Firewall, std::string_view("firewall API")};
      }
    }
    // The first test must stay first, since `found` may be read only when it holds a value. The
    // second enters the pair into the set and is true only the first time.
    if (!found || !reported.emplace(found->first, d.function).second) continue;
    report_push_change(
        report, likely_change(found->first,
                              fmt::format("[Code] declares {} ({})", d.function, found->second),
                              fmt::format("{}!{}", d.dll, d.function), evidence));
  }
}

void push_import_changes(Report& report, const CodeScan& scan, const Evidence& evidence) {
  if (scan.import_names.empty()) return;
  // (category position, capability text) -> names, in the order the Changes go.
  std::map<std::pair<size_t, std::string_view>, std::vector<std::string>> capabilities;
  // The names arrive in ascending order from a set, so each joined list below is sorted and free
  // of duplicates. Names missing from the table are passed over without a trace in the report.
  for (const std::string& name : scan.import_names) {
    for (const auto& [import, index] : kImports) {
      if (import != name) continue;
      const Capability& cap = kCapabilities[index];
      // Imports with the same capability collect under one key: EXEC and EXECANDLOGOUTPUT give a
      // single Change with the target "EXEC, EXECANDLOGOUTPUT". The category number comes first in
      // the key, so the Changes follow the order of the enum and, within a category, the order of
      // the texts.
      capabilities[{static_cast<size_t>(cap.category), cap.text}].push_back(name);
      break;
    }
  }
  for (const auto& [where, names] : capabilities) {
    // The cast undoes the one made when the key was built, so the number is always that of a real
    // category.
    report_push_change(
        report, likely_change(static_cast<ChangeCategory>(where.first),
                              fmt::format("[Code] {}", where.second), join(names), evidence));
  }
}

}  // namespace tarnsight::inno
