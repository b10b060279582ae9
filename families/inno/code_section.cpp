/*
 * Turns the scan of the compiled script into report content: a note, Changes and the tables of one
 * tab. The scan and the evidence made from it are shared by every step. While the table of notable
 * strings is filled, each string's description also sorts it into groups, and only when all rows
 * are done does each group become a single Change. The order of the steps is the order in which
 * notes, Changes and blocks are pushed to the report.
 */
#include "families/inno/code_section.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/case_fold.h"
#include "base/text.h"
#include "families/inno/capped_join.h"
#include "families/inno/pascal.h"
#include "families/inno/report_helpers.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::inno {

namespace {

// Compared as prefixes of lower-case text. The blank in "sc " and "reg " keeps words such as
// "scan" and "register" from matching, which is why the ".exe" forms are listed separately.
constexpr std::array<std::string_view, 14> kCommandKeywords = {
    "schtasks", "sc ",     "sc.exe",  "netsh",  "regsvr32",  "certutil", "powershell",
    "reg ",     "reg.exe", "msiexec", "icacls", "bitsadmin", "pnputil",  "net user"};

// Categories that a string may raise as a Change of its own. The others only show up in the
// table's last column.
bool grouped(ChangeCategory c) {
  switch (c) {
    case ChangeCategory::StartsAtSignIn:
    case ChangeCategory::ScheduledTask:
    case ChangeCategory::Service:
    case ChangeCategory::Driver:
    case ChangeCategory::Firewall:
    case ChangeCategory::RootCertificate:
    case ChangeCategory::DefenderExclusion:
    case ChangeCategory::UserAccount:
    case ChangeCategory::Downloads:
    case ChangeCategory::ShellExtension:
    case ChangeCategory::BrowserExtension:
    case ChangeCategory::Environment:
      return true;
    default:
      return false;
  }
}

bool is_command(std::string_view lower) {
  // Leading blanks and quotes are skipped, so "sc.exe" in quotes counts as a command. A command
  // behind a folder path doesn't, as the keyword must come first. Text with nothing else in it is
  // no command.
  const size_t start = lower.find_first_not_of(" \"");
  if (start == std::string_view::npos) return false;
  lower.remove_prefix(start);
  return std::any_of(kCommandKeywords.begin(), kCommandKeywords.end(),
                     [&](std::string_view k) { return lower.starts_with(k); });
}

using StringGroups = std::map<std::pair<size_t, std::string>, std::vector<std::string>>;

// The "Looks like" cell of one notable string; fills the string groups.
std::string looks_like(const std::string& text, StringGroups& groups) {
  const std::string lower = ascii_lower_copy(text);
  if (lower.starts_with("software\\") || lower.starts_with("system\\")) {
    // The string names no root key, so the machine hive is tried first and the user hive only when
    // that gives nothing.
    auto found = describe_registry_write("HKLM", text, "");
    if (!found) found = describe_registry_write("HKCU", text, "");
    if (!found) return "registry key";
    if (grouped(found->first)) {
      groups[{static_cast<size_t>(found->first), fmt::format("[Code] mentions registry keys for {}",
                                                             change_category_label(found->first))}]
          .push_back(text);
    }
    return found->second;
  }
  const bool command = is_command(lower);
  const std::vector<CategoryText> pairs = classify_command(text);
  for (const auto& [category, summary] : pairs) {
    // Words that merely occur in a text describe it in the table, but a Change needs the text to
    // start like a command. Every matching category gets the string, while the cell shows only the
    // last one's summary.
    if (command && grouped(category)) {
      groups[{static_cast<size_t>(category),
              fmt::format("[Code] contains a command that {}", summary)}]
          .push_back(text);
    }
  }
  if (!pairs.empty()) return pairs.back().second;
  if (lower.starts_with("http://") || lower.starts_with("https://")) return "URL";
  return "";
}

std::string group_target(std::vector<std::string> texts) {
  std::vector<std::pair<std::string, std::string>> keyed;
  // std::move only casts here, so the lower-case copy is made before emplace_back takes the string
  // itself.
  for (std::string& t : texts) keyed.emplace_back(ascii_lower_copy(t), std::move(t));
  // Sorting brings texts that differ only in case together, and its stability keeps the first one
  // found in front. "A", "b", "a" become "A | b".
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  CappedJoin joined(" | ", 800);
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i > 0 && keyed[i].first == keyed[i - 1].first) continue;
    joined.add(keyed[i].second);
  }
  return joined.finish();
}

}  // namespace

void push_code_section(const SetupData& s, const ReportShared& sh, Report& report) {
  const std::vector<uint8_t>& code = s.header->compiled_code;
  if (code.empty()) return;
  // Only a non-Unicode setup passes its code page to the scan; a Unicode one passes none.
  const CodeScan scan = scan_compiled_code(
      code, s.version.unicode ? std::nullopt : std::optional<uint32_t>(s.code_page));
  const Evidence evidence = code_evidence(scan, sh.header);
  push_code_note(report, scan, evidence);
  Tab tab = tab_new("code", "Code");
  if (!scan.dll_imports.empty()) {
    Table table = table_new("inno-code-dll", "External DLL functions declared by [Code]",
                            {mono_column("DLL"), mono_column("Function"), text_column("Loaded"),
                             text_column("Source")});
    for (const DllImport& d : scan.dll_imports) {
      table_push_row(table,
                     {d.dll, d.function,
                      d.phase == "setup"       ? "during setup"
                      : d.phase == "uninstall" ? "during uninstall"
                                               : "setup or uninstall",
                      d.from_setup_files ? "a file inside this installer" : "Windows / system"});
    }
    tab.blocks.push_back(std::move(table));
  }
  push_own_dll_changes(report, scan, evidence, sh.context.all_users);
  push_api_changes(report, scan, evidence);
  if (!scan.import_names.empty()) {
    push_import_changes(report, scan, evidence);
    std::string body;
    for (const std::string& name : scan.import_names) {
      if (!body.empty()) body += '\n';
      body += name;
    }
    tab.blocks.push_back(
        BlockText{"Inno Setup functions the script imports", std::move(body), true});
  }
  if (!scan.notable_strings.empty()) {
    Table table =
        table_new("inno-code-strings", "Notable strings in [Code]",
                  {mono_column("Offset in code"), mono_column("Text"), text_column("Looks like")});
    StringGroups groups;
    for (const NotableString& n : scan.notable_strings) {
      // The row shows at most 300 characters, but the whole text is classified and grouped.
      table_push_row(
          table, {fmt::format("0x{:X}", n.offset), truncate_chars(clean_display_text(n.text), 300),
                  looks_like(n.text, groups)});
    }
    // The map is ordered by category and then title, so the order of the Changes doesn't depend on
    // where the strings lie in the code. Texts within a group are sorted too.
    for (auto& [key, texts] : groups) {
      // These are marked Likely because a string in the script shows what it mentions, not that
      // the code runs it.
      Change c = change_new(static_cast<ChangeCategory>(key.first), Certainty::Likely, key.second);
      c.target = group_target(std::move(texts));
      report_push_change(report, change_with_evidence(std::move(c), evidence));
    }
    tab.blocks.push_back(std::move(table));
  }
  report_push_tab(report, std::move(tab));
}

}  // namespace tarnsight::inno
