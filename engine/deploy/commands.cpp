/*
 * Picks the silent install and uninstall command lines for a scanned installer from a fixed table
 * keyed by the report's kind. silent_commands gathers what the templates can name into one
 * CommandValues, walks the table in order, keeps the rows whose condition holds and expands their
 * templates. A row without a template still yields an entry, whose basis says why no command can
 * be given. Several values are cut out of fact, summary and label texts, so the matching here
 * depends on the exact wording the report uses.
 */
#include "engine/deploy/commands.h"

#include "base/text.h"
#include "base/utf8.h"
#include "engine/deploy/ascii_text.h"
#include "engine/deploy/powershell.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using deploy::contains;

// Shared by the MSI rows without transforms and the MSP row. Rows that need more context, such as
// the transform ones, carry their own text.
constexpr std::string_view kMsiBasis =
    "Windows Installer's documented switches. Not read from this file or tried on it; some "
    "packages also need properties set.";
// Paired with kNone in the table, so these entries explain themselves but offer no command line to
// copy.
constexpr std::string_view kNoStandardSwitch =
    "This kind of installer has no standard silent switch: its author decides.";

// What a row needs of the report before it applies.
enum class When {
  // Most conditions come in opposites, so that one of two alternative rows applies. When adding a
  // condition, add its opposite too if the user should get an explanation instead of a missing
  // entry.
  Always,
  NoTransforms,
  Transforms,
  // The MSI kind has a row for this condition but none for NoProductCode, so an MSI without a
  // product code gets an install entry and no uninstall entry.
  ProductCode,
  NoProductCode,
  InnoUninstaller,
  NoInnoUninstaller,
  // The three NSIS uninstall conditions exclude one another: a file that is itself an uninstaller
  // matches NsisUninstallerFile, and an installer matches one of the other two, depending on
  // whether its uninstaller's path was found.
  NsisUninstallerOfInstaller,
  NoNsisUninstallerOfInstaller,
  NsisInstallerFile,
  NsisUninstallerFile,
  BurnCached,
  NoBurnCached,
  // Has no opposite: a Squirrel package whose id isn't known simply gets no uninstall entry.
  PackageId,
  // Selects the install row of a Basic MSI launcher; one of the next two conditions then holds as
  // well and selects its uninstall row.
  BasicMsi,
  BasicMsiProductCode,
  BasicMsiNoProductCode,
  InstallScript,
  // Also holds when the report has no project type fact, so an InstallShield file gets at least
  // one entry.
  OtherProjectType,
  SevenZipInstall,
  NotSevenZipInstall,
};

// One candidate entry of the table. The views point at string literals, so they stay valid for the
// whole run; text built at run time must not be stored here.
struct CommandRow {
  std::string_view kind;
  When when;
  std::string_view label;
  std::optional<std::string_view> command;  // a template; none: no command line
  std::string_view basis;
};

// Spells out in the table that a row has no template. Such a row skips expand and its entry is
// marked CantTell.
constexpr std::optional<std::string_view> kNone = std::nullopt;

// Walked in order: every row of the report's kind whose condition holds gives
// one entry.
const CommandRow kRows[] = {
    {words::kind::kMsi, When::NoTransforms, "Silent install", "msiexec /i {file} /qn /norestart",
     kMsiBasis},
    {words::kind::kMsi, When::Transforms, "Silent install",
     "msiexec /i {file} TRANSFORMS={transforms} /qn /norestart",
     "Windows Installer's documented switches, with TRANSFORMS naming the transform this report "
     "was read with. Not tried on the package; the transform has to be deployed alongside the "
     "MSI."},
    {words::kind::kMsi, When::ProductCode, "Silent uninstall",
     "msiexec /x {product code} /qn /norestart", kMsiBasis},
    {words::kind::kMsp, When::Always, "Silent install", "msiexec /p {file} /qn /norestart",
     kMsiBasis},
    {words::kind::kMst, When::Always, "Silent install, with its base MSI",
     "msiexec /i base.msi TRANSFORMS={file} /qn /norestart",
     "Windows Installer's documented TRANSFORMS property. Replace base.msi with the package this "
     "transform was made for."},
    {words::kind::kMsm, When::Always, "Silent install", kNone,
     "A merge module isn't installed on its own: it is merged into an MSI when that MSI is "
     "built."},
    {words::kind::kMsix, When::Always, "Silent install (PowerShell)",
     "Add-AppxPackage -Path '{psfile}'",
     "Windows' documented cmdlet, which shows no setup window. It installs for the current user "
     "only."},
    {words::kind::kInno, When::Always, "Silent install (cmd)",
     "{file} /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /RESTARTEXITCODE=3010",
     "Inno Setup's documented switches. /RESTARTEXITCODE=3010 makes Setup report a needed "
     "restart; by default it returns 0. Not read from this file or tried on it; the author's "
     "script can still show its own prompts."},
    {words::kind::kInno, When::InnoUninstaller, "Silent uninstall",
     "\"{folder}\\{uninstaller}\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART",
     "The uninstaller Inno Setup puts in the default install folder, with its documented silent "
     "switches. If the app was installed somewhere else, use that folder."},
    {words::kind::kInno, When::NoInnoUninstaller, "Silent uninstall", kNone,
     "The install folder isn't known until the setup runs, so the uninstaller's path can't be "
     "read from this file. Copy UninstallString from the app's Add/Remove Programs key after a "
     "test install, and add /VERYSILENT."},
    {words::kind::kNsis, When::NsisInstallerFile, "Silent install (cmd)", "{file} /S",
     "NSIS's documented switch (capital S). Not read from this file or tried on it; the author's "
     "script can ignore it or still show prompts."},
    {words::kind::kNsis, When::NsisUninstallerFile, "Silent uninstall", "{file} /S",
     "This file is an NSIS uninstaller: running it removes the program, and NSIS's documented /S "
     "(capital S) runs it without a window. Not tried on it; the author's script can still show "
     "prompts."},
    {words::kind::kNsis, When::NsisUninstallerOfInstaller, "Silent uninstall",
     "\"{folder}\\{uninstaller}\" /S",
     "The uninstaller the script writes into its default install folder, with NSIS's documented "
     "/S. If the script picks another folder at run time, use that one."},
    {words::kind::kNsis, When::NoNsisUninstallerOfInstaller, "Silent uninstall", kNone,
     "Where this NSIS script puts its uninstaller is only decided at run time. Copy "
     "UninstallString from the app's Add/Remove Programs key after a test install, and add /S."},
    {words::kind::kBurn, When::Always, "Silent install (cmd)", "{file} /quiet /norestart",
     "WiX Burn's documented switches. Not read from this file or tried on it; a custom "
     "bootstrapper can behave differently."},
    {words::kind::kBurn, When::BurnCached, "Silent uninstall",
     "\"{cached}\" /uninstall /quiet /norestart",
     "The copy Burn keeps of itself in the Package Cache, with its documented switches."},
    {words::kind::kBurn, When::NoBurnCached, "Silent uninstall", kNone,
     "Where Burn caches this bundle can't be read from it. Copy QuietUninstallString from the "
     "bundle's Add/Remove Programs key after a test install."},
    {words::kind::kQtIfw, When::Always, "Silent install (cmd)",
     "{file} install --accept-licenses --default-answer --confirm-command",
     "Qt Installer Framework's documented command line for version 4 and later. Not read from "
     "this file or tried on it. Older versions need a control script."},
    {words::kind::kQtIfw, When::Always, "Silent uninstall", kNone,
     "Qt Installer Framework uninstalls with the maintenance tool it puts in the target folder "
     "(maintenancetool.exe purge --confirm-command), and that folder is only chosen at run time. "
     "Use the path from a test install."},
    {words::kind::kSquirrel, When::Always, "Silent install (cmd)", "{file} --silent",
     "Squirrel.Windows' documented switch. Not read from this file or tried on it. It installs "
     "for the current user only."},
    {words::kind::kSquirrel, When::PackageId, "Silent uninstall",
     "\"%LocalAppData%\\{package id}\\Update.exe\" --uninstall -s",
     "Squirrel installs per user under %LocalAppData%\\<package id>, and its Update.exe "
     "uninstalls with these documented switches. Run it as the user."},
    {words::kind::kInstall4j, When::Always, "Silent install (cmd)", "{file} -q",
     "install4j's documented unattended mode: -q installs with the defaults. Add -dir "
     "\"<folder>\" to choose the folder, or -varfile <file> for answers recorded in an earlier "
     "install. Not read from this file or tried on it."},
    {words::kind::kInstall4j, When::Always, "Silent uninstall",
     "\"<Install folder>\\uninstall.exe\" -q",
     "install4j puts its uninstaller, uninstall.exe, in the folder it installed to; -q runs it "
     "unattended. The folder is chosen at install time."},
    {words::kind::kInstallBuilder, When::Always, "Silent install (cmd)",
     "{file} --mode unattended --unattendedmodeui none",
     "InstallBuilder's documented unattended mode, with no progress window. Add --prefix "
     "\"<folder>\" to choose the folder (some projects name the option differently: --help lists "
     "them). Not read from this file or tried on it."},
    {words::kind::kInstallBuilder, When::Always, "Silent uninstall",
     "\"<Install folder>\\uninstall.exe\" --mode unattended",
     "InstallBuilder puts its uninstaller, uninstall.exe, in the folder it installed to. The "
     "folder is chosen at install time."},
    {words::kind::kInstallShield, When::BasicMsi, "Silent install (cmd)",
     "{file} /s /v\"/qn /norestart\"",
     "InstallShield's documented switches for a Basic MSI launcher: /s hides the launcher and /v "
     "passes /qn to the MSI (no space after /v). Not read from this file or tried on it."},
    {words::kind::kInstallShield, When::BasicMsiProductCode, "Silent uninstall",
     "msiexec /x {product code} /qn /norestart",
     "The launcher's Setup.ini names the product code of the MSI it installs; Windows Installer "
     "uninstalls it by that code."},
    {words::kind::kInstallShield, When::BasicMsiNoProductCode, "Silent uninstall", kNone,
     "Open the MSI on the Embedded tab to read its product code, then use msiexec /x <product "
     "code> "
     "/qn."},
    {words::kind::kInstallShield, When::InstallScript, "Silent install", kNone,
     "An InstallScript setup installs silently only from a recorded response file: run setup.exe "
     "/r once to record setup.iss, then setup.exe /s /f1\"<folder>\\setup.iss\". The recording "
     "holds the choices made, so make it on a test machine."},
    {words::kind::kInstallShield, When::InstallScript, "Silent uninstall", kNone,
     "InstallScript uninstalls are recorded the same way, from the entry the setup writes in "
     "Add/Remove Programs."},
    {words::kind::kInstallShield, When::OtherProjectType, "Silent install", kNone,
     "InstallShield's switches depend on how the project was built, and some need a recorded "
     "response file."},
    {words::kind::kAdvancedInstaller, When::Always, "Silent install (cmd)",
     "{file} /exenoui /qn /norestart",
     "Advanced Installer's documented switches: /exenoui hides the bootstrapper and /qn is "
     "passed to its MSI. Not read from this file or tried on it."},
    {words::kind::kAdvancedInstaller, When::ProductCode, "Silent uninstall",
     "msiexec /x {product code} /qn /norestart",
     "The bootstrapper installs an MSI with this product code; Windows Installer uninstalls it "
     "by that code."},
    {words::kind::kAdvancedInstaller, When::NoProductCode, "Silent uninstall", kNone,
     "The embedded MSI's product code isn't in the bootstrapper's data. Step into the MSI to "
     "read it, then use msiexec /x <product code> /qn."},
    {words::kind::kCustomInstaller, When::SevenZipInstall, "Silent install (cmd)", "{file} /S",
     "7-Zip's documented switch for its own installer (capital S). Add /D=\"<folder>\" as the "
     "last argument to choose the folder. Not read from this file or tried on it."},
    {words::kind::kCustomInstaller, When::SevenZipInstall, "Silent uninstall",
     "\"<Install folder>\\Uninstall.exe\" /S",
     "7-Zip puts its uninstaller, Uninstall.exe, in the folder it installed to, C:\\Program "
     "Files\\7-Zip by default; /S runs it with no window."},
    {words::kind::kCustomInstaller, When::NotSevenZipInstall, "Silent install", kNone,
     kNoStandardSwitch},
    {words::kind::kSevenZipSfx, When::Always, "Silent install", kNone, kNoStandardSwitch},
    {words::kind::kMsiWrapper, When::Always, "Silent install", kNone, kNoStandardSwitch},
    {words::kind::kDownloadStub, When::Always, "Silent install", kNone,
     "A download stub's switches are set by its vendor, and it fetches the real installer when "
     "run."},
};

// The values a report gives the templates.
struct CommandValues {
  // Already quoted for cmd where needed, so templates write {file} without quotes of their own.
  std::string file;
  std::string transforms;
  // Views of the report's facts rather than copies, so these values must not outlive the report.
  std::optional<std::string_view> product_code;
  std::optional<std::string_view> package_id;
  // The template supplies the single quotes around this value, unlike {file}, which brings its
  // own.
  std::string psfile;
  // Filled for the Inno Setup kind alone, as the next pair is for NSIS. This is why both can share
  // the {folder} and {uninstaller} placeholders.
  std::optional<std::string> inno_folder, inno_uninstaller;
  std::optional<std::string> nsis_folder, nsis_uninstaller;
  bool nsis_uninstaller_file = false;  // the file itself is an uninstaller
  // Empty both when no change describes the cached copy and when that change has no target.
  std::optional<std::string> cached;
  std::optional<std::string_view> project_type;
  bool seven_zip_install = false;
};

// Cuts the uninstaller's file name out of the first summary that mentions one. A summary
// containing "an uninstaller (unins000.exe)" gives "unins000.exe". If the wording of that summary
// changes, this finds nothing and the report falls back to the row that explains where to look.
std::optional<std::string> inno_uninstaller(const std::vector<Change>& changes) {
  constexpr std::string_view marker = "an uninstaller (";
  for (const auto& change : changes) {
    const size_t at = change.summary.find(marker);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(change.summary).substr(at + marker.size());
    // Stops at a second occurrence of the marker, which matters when the first has no closing
    // bracket before it. Without a second one, find gives npos and the whole text stays.
    rest = rest.substr(0, rest.find(marker));
    return std::string(rest.substr(0, rest.find(')')));
  }
  return std::nullopt;
}

// The uninstaller's path below the install folder, when the script writes it
// there: "$INSTDIR\" as the script wrote it, or the folder as the reader shows
// it (both come from the same renderer).
std::optional<std::string> nsis_uninstaller(const std::vector<Change>& changes,
                                            const std::optional<std::string>& folder) {
  // The uninstall template needs the folder as well, so a relative path alone would be of no use.
  if (!folder) return std::nullopt;
  const Change* writer = nullptr;
  for (const auto& change : changes) {
    // The first such change decides. If it has no usable target, later ones aren't tried and the
    // result is none.
    if (change.summary.starts_with("Writes the uninstaller")) {
      writer = &change;
      break;
    }
  }
  if (!writer || !writer->target) return std::nullopt;
  const std::string_view target = *writer->target;
  std::optional<std::string_view> rest;
  if (target.starts_with("$INSTDIR\\")) {
    rest = target.substr(9);
  } else if (target.size() > folder->size() && target.starts_with(*folder) &&
             target[folder->size()] == '\\') {
    rest = target.substr(folder->size() + 1);
  }
  // A "$" left in the remainder is a script variable whose value is set at run time, so the path
  // couldn't be used in a command. The caller then shows the explanatory row instead.
  if (!rest || contains(*rest, "$")) return std::nullopt;
  return std::string(*rest);
}

// Finds the first change whose summary holds both phrases and returns its target. Requiring both
// keeps other mentions of the Package Cache from being taken for the bundle's own copy. The search
// ends at that change even if its target is empty, and NoBurnCached then applies.
std::optional<std::string> burn_cached_copy(const std::vector<Change>& changes) {
  for (const auto& change : changes) {
    if (contains(change.summary, "Package Cache") &&
        contains(change.summary, "copy of the installer")) {
      return change.target;
    }
  }
  return std::nullopt;
}

// Collects the template values once per report. The Inno Setup, NSIS and Burn values come from
// kind-specific summaries and facts, so they are read for their own kind only. The others are read
// for any kind, because rows of other kinds don't look at them.
CommandValues command_values(const Report& report, std::string_view file_name) {
  CommandValues v;
  v.file = quote_for_cmd(file_name);
  std::string joined;
  // TRANSFORMS takes a list separated by semicolons. Two transforms a.mst and b.mst give
  // a.mst;b.mst, and since quote_for_cmd quotes on a semicolon, the command receives "a.mst;b.mst"
  // as one argument.
  for (size_t i = 0; i < report.transforms.size(); ++i) {
    if (i) joined += ';';
    joined += report.transforms[i].name;
  }
  v.transforms = quote_for_cmd(joined);
  v.product_code = fact_value_by_label(report.facts, words::kFactProductCode);
  v.package_id = fact_value_by_label(report.facts, words::squirrel::kFactPackageId);
  v.psfile = powershell_single_quoted(file_name);
  const std::string_view kind = report.kind.id;
  if (kind == words::kind::kInno) {
    v.inno_uninstaller = inno_uninstaller(report.changes);
    v.inno_folder =
        folder_for_command(fact_value_by_label(report.facts, words::inno::kFactInstallFolder));
  } else if (kind == words::kind::kNsis) {
    v.nsis_folder =
        folder_for_command(fact_value_by_label(report.facts, words::kFactDefaultInstallFolder));
    // Needs nsis_folder to be set already, both to require a usable folder and to recognise
    // targets written with the full path.
    v.nsis_uninstaller = nsis_uninstaller(report.changes, v.nsis_folder);
    // Installers and uninstallers made with NSIS share one kind id; the label is what tells them
    // apart.
    v.nsis_uninstaller_file = report.kind.label.starts_with("NSIS uninstaller");
  } else if (kind == words::kind::kBurn) {
    v.cached = burn_cached_copy(report.changes);
  }
  v.project_type = fact_value_by_label(report.facts, words::installshield::kFactProjectType);
  // The custom installer kind covers unrelated setups, so 7-Zip's own one is recognised by its
  // label.
  v.seven_zip_install = contains(report.kind.label, "7zipInstall");
  return v;
}

bool row_applies(When when, const CommandValues& v, const Report& report) {
  // Both tests are false without a project type fact, which leads to OtherProjectType. They can't
  // both be true, as the two prefixes differ from the first letter on.
  const bool basic_msi = v.project_type && v.project_type->starts_with("Basic MSI");
  const bool install_script = v.project_type && v.project_type->starts_with("InstallScript");
  switch (when) {
    case When::Always:
      return true;
    case When::NoTransforms:
      return report.transforms.empty();
    case When::Transforms:
      return !report.transforms.empty();
    case When::ProductCode:
      return v.product_code.has_value();
    case When::NoProductCode:
      return !v.product_code;
    case When::InnoUninstaller:
      // The template names both the folder and the uninstaller, so both must be known. With one
      // missing, expand would leave a raw placeholder in a command meant for copying.
      return v.inno_folder && v.inno_uninstaller;
    case When::NoInnoUninstaller:
      // Written as the exact negation of the case above, so an Inno Setup file gets one uninstall
      // entry whatever is missing.
      return !(v.inno_folder && v.inno_uninstaller);
    case When::NsisInstallerFile:
      return !v.nsis_uninstaller_file;
    case When::NsisUninstallerFile:
      return v.nsis_uninstaller_file;
    case When::NsisUninstallerOfInstaller:
      return !v.nsis_uninstaller_file && v.nsis_uninstaller.has_value();
    case When::NoNsisUninstallerOfInstaller:
      // The first test keeps an uninstaller file from also getting advice on where to find its
      // uninstaller; NsisUninstallerFile already covers it.
      return !v.nsis_uninstaller_file && !v.nsis_uninstaller;
    case When::BurnCached:
      return v.cached.has_value();
    case When::NoBurnCached:
      return !v.cached;
    case When::PackageId:
      return v.package_id.has_value();
    case When::BasicMsi:
      return basic_msi;
    case When::BasicMsiProductCode:
      return basic_msi && v.product_code;
    case When::BasicMsiNoProductCode:
      return basic_msi && !v.product_code;
    case When::InstallScript:
      return install_script;
    case When::OtherProjectType:
      return !basic_msi && !install_script;
    case When::SevenZipInstall:
      return v.seven_zip_install;
    case When::NotSevenZipInstall:
      return !v.seven_zip_install;
  }
  // Reached only by a value that is none of the enumerators. A new enumerator needs its own case
  // above, or its rows will not apply.
  return false;
}

// Looks up the text for one placeholder name. None means that the name is unknown or that the
// report has no such value, and expand treats both alike. The result views the strings held in v,
// so v has to stay alive while it is used.
std::optional<std::string_view> placeholder_value(std::string_view name, const CommandValues& v) {
  auto opt = [](const auto& o) -> std::optional<std::string_view> {
    if (!o) return std::nullopt;
    return std::string_view(*o);
  };
  if (name == "file") return v.file;
  if (name == "transforms") return v.transforms;
  if (name == "product code") return v.product_code;
  if (name == "package id") return v.package_id;
  if (name == "psfile") return v.psfile;
  if (name == "cached") return opt(v.cached);
  // At most one of the two folders is set, because command_values fills them for different kinds;
  // the order of the test has no effect on the result.
  if (name == "folder") return v.inno_folder ? opt(v.inno_folder) : opt(v.nsis_folder);
  if (name == "uninstaller") {
    return v.inno_uninstaller ? opt(v.inno_uninstaller) : opt(v.nsis_uninstaller);
  }
  return std::nullopt;
}

// One pass over the template, so braces inside the values stay as they are.
std::string expand(std::string_view tmpl, const CommandValues& v) {
  // Grows from left to right while i moves through the template. With the file name "my
  // setup.exe", the template "{file} /S" becomes "\"my setup.exe\" /S": the placeholder is
  // replaced in one step, then the rest is copied character by character.
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      const size_t close = tmpl.find('}', i);
      if (close != std::string_view::npos) {
        if (const auto value = placeholder_value(tmpl.substr(i + 1, close - i - 1), v)) {
          out += *value;
          // Continues after the closing brace in the template. The inserted value itself isn't
          // scanned.
          i = close + 1;
          continue;
        }
      }
    }
    // Also reached for a brace that has no partner or whose name has no value. That brace is
    // copied as it is and scanning goes on with the next character, so unknown placeholders stay
    // visible in the output.
    out += tmpl[i++];
  }
  return out;
}

}  // namespace

// Decodes the name by code point, not by byte, so that white space outside ASCII, such as the
// ideographic space U+3000, is noticed too. "setup.exe" stays as it is, while "setup (1).exe" gets
// quotes because of its space and brackets. An empty name comes back empty, without quotes.
std::string quote_for_cmd(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    // Moves i past the character it decodes, which is what advances the loop.
    const char32_t c = utf8_next(name, i);
    if (is_unicode_white_space(c) || c == U'&' || c == U'(' || c == U')' || c == U'^' ||
        c == U';' || c == U',' || c == U'=') {
      return "\"" + std::string(name) + "\"";
    }
  }
  return std::string(name);
}

std::optional<std::string> folder_for_command(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // Without the remark, find gives npos and the whole value is kept.
  std::string_view text = value->substr(0, value->find(" (the "));
  text = trim_text(text);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  // These characters start Inno Setup constants, NSIS variables and Windows Installer properties.
  // Their values are set at run time, and cmd wouldn't expand them.
  if (text.find_first_of("{$[") != std::string_view::npos) return std::nullopt;
  const auto first = static_cast<unsigned char>(text.empty() ? 0 : text[0]);
  // Trailing backslashes are gone by now, so a bare drive root such as "C:\" has shrunk to the two
  // characters "C:" and is refused by the length test.
  const bool drive = text.size() >= 3 &&
                     ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) &&
                     text[1] == ':';
  // Accepts paths such as "%ProgramFiles%\Foo", which cmd expands when the command runs.
  const bool variable = !text.empty() && text[0] == '%';
  if (!drive && !variable) return std::nullopt;
  return std::string(text);
}

std::vector<InstallCommand> silent_commands(const Report& report, std::string_view file_name) {
  std::vector<InstallCommand> out;
  const std::string_view kind = report.kind.id;
  bool any_row = false;
  // Settles first whether the table knows this kind, so that facts and changes aren't searched for
  // a report that can't get an entry.
  for (const auto& row : kRows) any_row = any_row || row.kind == kind;
  if (!any_row) return out;
  const CommandValues values = command_values(report, file_name);
  for (const auto& row : kRows) {
    // Entries keep the table's order, so within a kind the install row has to stand before the
    // uninstall rows.
    if (row.kind != kind || !row_applies(row.when, values, report)) continue;
    InstallCommand entry;
    entry.label = std::string(row.label);
    if (row.command) entry.command = expand(*row.command, values);
    // A command is rated Likely because it rests on documented switches and not on a trial run. An
    // NSIS installer whose uninstaller path isn't known shows both ratings: its install entry is
    // Likely and its uninstall entry, having no command, is CantTell.
    entry.certainty = entry.command ? Certainty::Likely : Certainty::CantTell;
    entry.basis = std::string(row.basis);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tarnsight
