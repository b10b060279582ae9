/*
 * Turns the flat element list parsed from a package manifest into report facts, notes and changes,
 * and turns the ZIP listing into a file tab and a signature finding. msix_analyze parses the
 * manifest once, then walks the list again for each kind of finding, handing each Extension that
 * has a category to add_extension_changes. Findings gather in the caller's Report, and the list of
 * unrecognised categories lives in msix_analyze and is passed down by reference. msix_analyze
 * looks at the report's kind before setting it, so a caller that wants its own kind has to set it
 * first.
 */
#include "families/msix/msix.h"

#include <string>
#include <unordered_set>

#include "base/case_fold.h"
#include "base/text.h"
#include "formats/xml/element_list.h"
#include "model/build.h"
#include "model/report.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// The fallback applies only when attr finds no such attribute. Callers pass "?" where the gap
// should show in the text and "" where they test for emptiness afterwards.
std::string attr_or(const XmlPathElement& e, std::string_view name, std::string_view fallback) {
  std::optional<std::string> v = attr(e.attributes, name);
  return v ? std::move(*v) : std::string(fallback);
}

// Ties a capability name to the note it raises. The pointers are not owned; the table below fills
// them with string literals, which live as long as the program.
struct CapabilityNote {
  const char* name;
  NoteLevel level;
  const char* title;
};

// Names are matched exactly, case included, and no name occurs twice, so the order of rows does
// not matter. Several rows may share a title; the notes then differ by the capability named in
// their evidence. A capability without a row raises no note but still appears in the
// "Capabilities" fact.
const CapabilityNote kCapabilityNotes[] = {
    {"runFullTrust", NoteLevel::Info,
     "Runs as a classic desktop app with your full user rights (runFullTrust)"},
    {"allowElevation", NoteLevel::Warn, "Can ask for administrator rights (allowElevation)"},
    {"packageManagement", NoteLevel::Warn,
     "Can install and remove other packages (packageManagement)"},
    {"packageQuery", NoteLevel::Info, "Can list the other installed packages (packageQuery)"},
    {"localSystemServices", NoteLevel::Warn,
     "Can install services that run as LocalSystem (localSystemServices)"},
    {"inputInjectionBrokered", NoteLevel::Warn,
     "Can inject keyboard and mouse input (inputInjectionBrokered)"},
    {"uiAccess", NoteLevel::Warn, "Can drive other apps' windows (uiAccess)"},
    {"broadFileSystemAccess", NoteLevel::Info,
     "Can read all files you can (broadFileSystemAccess)"},
    {"unvirtualizedResources", NoteLevel::Info,
     "Writes to the real registry and AppData, not a private copy (unvirtualizedResources)"},
    {"appCaptureServices", NoteLevel::Info, "Can capture the screen without the usual prompt"},
    {"graphicsCaptureProgrammatic", NoteLevel::Info,
     "Can capture the screen without the usual prompt"},
    {"graphicsCaptureWithoutBorder", NoteLevel::Info,
     "Can capture the screen without the usual prompt"},
    {"enterpriseDeviceLockdown", NoteLevel::Warn, "Device-management capability"},
    {"deviceManagementDmAccount", NoteLevel::Warn, "Device-management capability"},
};

// First element with own name `name` (inside `container` when given).
const XmlPathElement* first_named(const XmlElementList& list, std::string_view name,
                                  std::string_view container = {}) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name != name) continue;
    if (!container.empty() && !path_contains(xml_path(list, i), container)) continue;
    return &list[i];
  }
  return nullptr;
}

// The changes one Extension element declares, by its category.
void add_extension_changes(const XmlElementList& list, size_t index, const std::string& category,
                           const Evidence& evidence, Report& report,
                           std::vector<std::string>& others,
                           std::unordered_set<std::string>& others_seen) {
  const XmlPathElement& ext = list[index];
  // The list is flat, so the descendants of the extension are the entries from index + 1 up to,
  // but not including, end. Searches stop there to keep one extension from picking up the service
  // or rule of the next.
  const size_t end = xml_subtree_end(list, index);
  auto first_below = [&](std::string_view name) -> const XmlPathElement* {
    for (size_t i = index + 1; i < end; ++i) {
      if (list[i].name == name) return &list[i];
    }
    return nullptr;
  };
  // Collects one attribute from all matching descendants in document order. Elements without the
  // attribute are left out, so the result can be shorter than the number of elements, or empty.
  auto attrs_below = [&](std::string_view name, std::string_view attribute) {
    std::vector<std::string> values;
    for (size_t i = index + 1; i < end; ++i) {
      if (list[i].name != name) continue;
      if (auto v = attr(list[i].attributes, attribute)) values.push_back(std::move(*v));
    }
    return values;
  };
  // A missing Executable becomes an empty string, so the changes that pass it on have an empty
  // target rather than none.
  const std::string executable = attr_or(ext, "Executable", "");
  // Changes from one extension share this evidence, which quotes the category: for a service the
  // raw text is Extension Category="windows.service".
  const Evidence ev = with_raw(evidence, "Extension Category=\"" + category + "\"");
  // Builds and files one change. Certainty is fixed at Certain because the manifest itself
  // declares the extension.
  auto push = [&](ChangeCategory cat, std::string summary, std::optional<std::string> target,
                  std::optional<std::string> context) {
    Change c = change_new(cat, Certainty::Certain, summary);
    c.target = std::move(target);
    c.context = std::move(context);
    c.evidence.push_back(ev);
    report_push_change(report, std::move(c));
  };

  if (category == "windows.service") {
    // The details sit in a child element. Without that child the change is still reported, with
    // "?" for the name, start type and account.
    const XmlPathElement* s = first_below("Service");
    std::string name = s ? attr_or(*s, "Name", "?") : "?";
    std::string context = "start: " + (s ? attr_or(*s, "StartupType", "?") : "?") +
                          ", account: " + (s ? attr_or(*s, "StartAccount", "?") : "?");
    push(ChangeCategory::Service, "Installs service '" + name + "'", executable,
         std::move(context));
  } else if (category == "windows.startupTask") {
    const XmlPathElement* t = first_below("StartupTask");
    std::string id = t ? attr_or(*t, "TaskId", "?") : "?";
    // A missing Enabled attribute is shown as "false".
    std::string enabled = t ? attr_or(*t, "Enabled", "false") : "false";
    push(ChangeCategory::StartsAtSignIn, "Registers startup task '" + id + "'", executable,
         "Enabled=\"" + enabled + "\"; you can turn it off in Settings > Apps > Startup");
  } else if (category == "windows.protocol") {
    const XmlPathElement* p = first_below("Protocol");
    push(ChangeCategory::FileAssociation,
         "Registers the URL protocol " + (p ? attr_or(*p, "Name", "?") : "?") + ":", std::nullopt,
         std::nullopt);
  } else if (category == "windows.fileTypeAssociation") {
    std::vector<std::string> types;
    // File types are element text, not attributes, so attrs_below does not fit here. Two entries
    // ".abc" and ".abd" give "Registers file types .abc .abd".
    for (size_t i = index + 1; i < end; ++i) {
      if (is_file_type_with_text(list[i])) types.push_back(list[i].text);
    }
    push(ChangeCategory::FileAssociation, "Registers file types " + join(types, " "), std::nullopt,
         "offered in Open with; Windows keeps your default choice");
  } else if (category == "windows.comServer" || category == "windows.comInterface") {
    // An extension that declares interfaces but no Class elements yields no ids, and the summary
    // then says "(interfaces)" instead of ending in nothing.
    std::vector<std::string> ids = attrs_below("Class", "Id");
    push(ChangeCategory::ComRegistration,
         "Registers COM classes " + (ids.empty() ? std::string("(interfaces)") : join(ids, ", ")),
         std::nullopt, std::nullopt);
  } else if (category == "windows.firewallRules") {
    // Each Rule becomes its own change, so an extension without rules reports none. Direction
    // "in", IPProtocol "TCP", both ports 80 and no Profile give "Adds a firewall rule: in TCP
    // ports 80-80 (all)"; a missing port shows as "*".
    for (size_t i = index + 1; i < end; ++i) {
      if (list[i].name != "Rule") continue;
      const XmlPathElement& r = list[i];
      push(ChangeCategory::Firewall,
           "Adds a firewall rule: " + attr_or(r, "Direction", "?") + " " +
               attr_or(r, "IPProtocol", "?") + " ports " + attr_or(r, "LocalPortMin", "*") + "-" +
               attr_or(r, "LocalPortMax", "*") + " (" + attr_or(r, "Profile", "all") + ")",
           executable, std::nullopt);
    }
  } else if (category == "windows.appExecutionAlias") {
    push(ChangeCategory::Environment,
         "Adds command alias " + join(attrs_below("ExecutionAlias", "Alias"), ", "), std::nullopt,
         "runnable from any command prompt via App Execution Aliases");
  } else if (category == "windows.fileExplorerContextMenus") {
    push(ChangeCategory::ShellExtension,
         "Adds right-click menu entries for " + join(attrs_below("ItemType", "Type"), ", "),
         std::nullopt, std::nullopt);
  } else if (category == "windows.backgroundTasks" || category == "windows.fullTrustProcess" ||
             category == "windows.updateTask" || category == "windows.preInstalledConfigTask") {
    // The target is what gets run: the Executable if present, otherwise the EntryPoint, otherwise
    // an empty string.
    std::optional<std::string> target = attr(ext.attributes, "Executable");
    if (!target) target = attr(ext.attributes, "EntryPoint");
    push(ChangeCategory::RunsCode, "Declares " + category, target.value_or(""), std::nullopt);
  } else if (others_seen.insert(category).second) {
    others.push_back(category);
  }
}

}  // namespace

void msix_analyze(std::string_view manifest, const Evidence& evidence,
                  std::string_view label_prefix, Report& report) {
  // The pointers returned by first_named point into this list, so it has to stay alive and
  // unchanged to the end of the function.
  const XmlElementList list = parse_xml_elements(manifest);
  const std::string prefix(label_prefix);
  // Prefixes each label so that facts about a package inside a bundle stay apart from the bundle's
  // own: "x64 package: " and "Version" give "x64 package: Version".
  auto fact = [&](std::string_view label, std::string value) {
    report_push_fact(report,
                     fact_with_evidence(prefix + std::string(label), std::move(value), evidence));
  };

  // A kind that was already set is kept, which lets the bundle reader call this function without
  // losing its own.
  if (report.kind.id == "unknown") {
    set_installer_kind(report, words::kind::kMsix, "MSIX / AppX package",
                       std::string("MSIX / AppX"), Certainty::Certain, evidence);
  }

  if (const XmlPathElement* id = first_named(list, "Identity")) {
    // Pairs of manifest attribute and fact label. An absent attribute produces no fact.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"Name", words::kFactPackageName},
        {"Publisher", words::msix::kFactPublisherSubject},
        {"Version", words::kFactVersion},
        {"ProcessorArchitecture", "Architecture"},
    };
    for (const auto& [attribute, label] : rows) {
      if (auto v = attr(id->attributes, attribute)) fact(label, std::move(*v));
    }
  }

  const std::pair<std::string_view, std::string_view> properties[] = {
      {"DisplayName", words::kFactDisplayName},
      {"PublisherDisplayName", words::msix::kFactPublisherName},
  };
  for (const auto& [element, label] : properties) {
    // Restricted to Properties because the same element names could otherwise match elsewhere in
    // the manifest.
    const XmlPathElement* e = first_named(list, element, "Properties");
    if (!e || e->text.empty()) continue;
    // "ms-resource:" is 12 characters long. Such a value is a reference to a string in the package
    // resources, so it is marked as one instead of passing for the real name.
    const bool resource = e->text.size() >= 12 && e->text.compare(0, 12, "ms-resource:") == 0;
    fact(label, resource ? e->text + " (localized resource string)" : e->text);
  }

  // Kept beyond this block because it also picks the wording of the install change at the end.
  bool sparse = false;
  if (!list.empty()) {
    const XmlPathElement* first_allow = nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
      // The element counts only below Properties. Its text is compared without regard to case, so
      // "True" works like "true".
      if (list[i].name != "AllowExternalContent" ||
          !path_contains(xml_path(list, i), "Properties")) {
        continue;
      }
      if (!first_allow) first_allow = &list[i];
      if (ascii_iequals(list[i].text, "true")) sparse = true;
    }
    if (first_allow && ascii_iequals(first_allow->text, "true")) {
      Note note =
          note_new(NoteLevel::Info, "Sparse package: the app's files live outside the package");
      note.detail =
          "This package only gives identity to an app installed by a classic installer; most "
          "files and registry entries come from that installer.";
      note.evidence.push_back(evidence);
      report_push_note(report, std::move(note));
    }

    // Only the first device family is reported, even when the manifest lists several.
    if (const XmlPathElement* family = first_named(list, "TargetDeviceFamily")) {
      fact("Requires", attr_or(*family, "Name", "") + " " + attr_or(*family, "MinVersion", ""));
    }
  }

  // Tracked apart from the names because a capability element without a Name still makes the
  // "Capabilities" fact appear.
  bool any_capability = false;
  std::vector<std::string> capabilities;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!is_capability_element(xml_path(list, i))) continue;
    any_capability = true;
    if (auto name = attr(list[i].attributes, "Name")) capabilities.push_back(std::move(*name));
  }
  if (any_capability) {
    fact("Capabilities", join(capabilities, ", "));
    for (const std::string& name : capabilities) {
      // A linear search is enough for this short table. The loop stops at the first match, as a
      // name has at most one row.
      for (const CapabilityNote& c : kCapabilityNotes) {
        if (name != c.name) continue;
        Note note = note_new(c.level, c.title);
        note.evidence.push_back(with_raw(evidence, "Capability Name=\"" + name + "\""));
        report_push_note(report, std::move(note));
        break;
      }
    }
  }

  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name != "Application" || !path_contains(xml_path(list, i), "Applications")) {
      continue;
    }
    const XmlPathElement& app = list[i];
    std::string exe = attr_or(app, "Executable", "");
    if (exe.empty()) exe = "(no executable)";
    std::string entry = attr_or(app, "EntryPoint", "");
    if (!entry.empty()) entry = " (" + entry + ")";
    fact("Application", attr_or(app, "Id", "?") + " \u2192 " + exe + entry);
  }

  // Both are shared across the whole loop, so unrecognised categories from all extensions end up
  // in a single fact, written after the loop.
  std::vector<std::string> others;
  std::unordered_set<std::string> others_seen;
  for (size_t i = 0; i < list.size(); ++i) {
    // Matched by name alone, wherever the element sits, so extensions of the package and of its
    // applications are both covered. One without a Category is skipped, since nothing tells what
    // it declares.
    if (list[i].name != "Extension") continue;
    std::optional<std::string> category = attr(list[i].attributes, "Category");
    if (!category) continue;
    add_extension_changes(list, i, *category, evidence, report, others, others_seen);
  }
  if (!others.empty()) fact("Other extensions", join(others, ", "));

  std::vector<std::string> dependencies;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!is_package_dependency(xml_path(list, i))) continue;
    dependencies.push_back(attr_or(list[i], "Name", "?") + " " +
                           attr_or(list[i], "MinVersion", ""));
  }
  if (!dependencies.empty()) fact("Depends on", join(dependencies, ", "));

  // Added unconditionally, even for a manifest without elements; in that case sparse is still
  // false and the normal install location is reported.
  Change install =
      sparse
          ? change_new(ChangeCategory::Files, Certainty::Certain,
                       "Registers package identity for files installed elsewhere (sparse package)")
          : change_new(ChangeCategory::Files, Certainty::Certain,
                       "Installs into C:\\Program Files\\WindowsApps (managed by Windows)");
  install.context =
      sparse ? "the files themselves come from the app's classic installer"
             : "removed cleanly by Windows on uninstall, except data the app writes elsewhere";
  // Works on a copy, since the caller's evidence is const. The raw excerpt is dropped because this
  // change does not quote a particular manifest element.
  Evidence plain = evidence;
  plain.raw.reset();
  install.evidence.push_back(std::move(plain));
  report_push_change(report, std::move(install));
}

void msix_file_table(const std::vector<ZipEntryInfo>& listing, std::string_view manifest,
                     std::string_view suffix, Report& report) {
  // The suffix goes into the ids as it is, so tabs for different packages get different ids. With
  // "app.msix " the table title reads "app.msix Files in the package", hence the trailing space,
  // and trimming gives the tab title "app.msix".
  const std::string s(suffix);
  Table table =
      table_new("msix-files" + s, s + "Files in the package",
                {path_column("Name"), number_column("Size"), number_column("Compressed")});
  // Counts all files, including those past the row cap, while directories are left out of both
  // count and rows. With a cap of 100 and 130 files, the table gets 100 rows and total_rows is
  // 130; at 100 files or fewer total_rows stays untouched.
  uint64_t files = 0;
  for (const ZipEntryInfo& e : listing) {
    if (e.is_dir) continue;
    ++files;
    if (files <= kReportRowCap) {
      table.rows.push_back({e.name, std::to_string(e.size), std::to_string(e.compressed)});
    }
  }
  if (files > kReportRowCap) table.total_rows = files;
  Tab tab = tab_new("msix" + s, s.empty() ? std::string("Package") : std::string(trim_text(s)));
  tab.blocks.push_back(BlockText{"AppxManifest.xml", std::string(manifest), true});
  tab.blocks.push_back(std::move(table));
  report_push_tab(report, std::move(tab));
}

void msix_signature_facts(const std::vector<ZipEntryInfo>& listing, Report& report) {
  // Only the presence and size of the entry are looked at; the signature's contents are not read.
  // The listing must be that of the outermost file, because the evidence speaks of "the package".
  const ZipEntryInfo* sig = find_zip_entry(listing, "AppxSignature.p7x");
  if (!sig) {
    Note note = note_new(NoteLevel::Warn, "The package has no signature file");
    note.detail =
        "Windows will not install an unsigned MSIX unless developer mode or a sideloading policy "
        "allows it.";
    report_push_note(report, std::move(note));
    return;
  }
  report_push_fact(report,
                   fact_with_evidence("Package signature",
                                      "AppxSignature.p7x present (" + format_size(sig->size) + ")",
                                      evidence_from("AppxSignature.p7x in the package")));
}

}  // namespace tarnsight
