#include "families/burn/registration.h"

#include <fmt/format.h>

#include "base/text.h"
#include "model/build.h"

namespace tarnsight::burn {

namespace {

constexpr uint64_t kOnlyEngineSlack = 65536;
constexpr size_t kDownloadEvidence = 25;

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

std::string host_of(std::string_view key) {
  const size_t scheme = key.find("://");
  std::string_view rest = scheme == std::string_view::npos ? key : key.substr(scheme + 3);
  const size_t slash = rest.find('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash));
}

Change with_target(Change change, std::string target) {
  change.target = std::move(target);
  return change;
}

Note note_of(NoteLevel level, std::string title, std::optional<std::string> detail,
             Evidence evidence) {
  Note note = note_new(level, title);
  if (detail) note = note_with_detail(std::move(note), *detail);
  return note_with_evidence(std::move(note), std::move(evidence));
}

// "Can download {count} file(s) ({bytes}) from {host}" for the group of one
// folder, "… {count} more file(s) … from other places" for the rest (no
// folder), citing the group's first payloads.
void push_download_change(Report& report, const DownloadGroup& group,
                          const std::optional<std::string>& folder) {
  Change download =
      change_new(ChangeCategory::Downloads, Certainty::Certain,
                 fmt::format("Can download {} {}file{} ({}) from {}", group.count,
                             folder ? "" : "more ", group.count == 1 ? "" : "s",
                             format_size(group.bytes), folder ? host_of(*folder) : "other places"));
  if (folder) download = with_target(std::move(download), *folder);
  download.condition = "Only for packages that install and are not already next to the installer";
  for (size_t i = 0; i < group.first.size() && i < kDownloadEvidence; ++i) {
    download.evidence.push_back(
        manifest_evidence(fmt::format("<Payload Id=\"{}\" FilePath=\"{}\" DownloadUrl>",
                                      group.first[i].id, group.first[i].file_path)));
  }
  report_push_change(report, std::move(download));
}

void push_changes(Report& report, const RegistrationInputs& in) {
  const BundleContext& c = in.context;
  const bool per_machine = c.per_machine == true;
  const std::string scope = per_machine ? "per-machine" : "per-user";
  const std::string code = c.manifest_bundle_code.value_or(in.section.bundle_code);
  auto cache_root = [](bool machine) {
    return fmt::format("{}\\Package Cache", machine ? "C:\\ProgramData" : "%LocalAppData%");
  };

  if (c.registration) {
    const std::string exe =
        nonblank_attr(c.registration->attributes, "ExecutableName").value_or("bundle.exe");
    const bool hidden = c.arp && (attr_flag(c.arp->attributes, "Register") == false ||
                                  attr_flag(c.arp->attributes, "SystemComponent") == true);
    std::vector<std::string> buttons;
    if (c.arp) {
      if (attr_flag(c.arp->attributes, "DisableRemove") == true)
        buttons.push_back("no Uninstall button");
      const std::string modify = lower_ascii(attr(c.arp->attributes, "DisableModify").value_or(""));
      if (modify == "yes") buttons.push_back("no Change button");
      if (modify == "button") buttons.push_back("one combined Uninstall/Change button");
    }
    const std::string suffix =
        buttons.empty() ? std::string() : fmt::format(" ({})", fmt::join(buttons, ", "));
    const std::string key =
        !per_machine ? "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
        : in.machine == 0x14C
            ? "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
            : "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    Change arp = change_new(
        ChangeCategory::UninstallEntry, Certainty::Certain,
        fmt::format("{} '{}'{}",
                    hidden ? "Adds a hidden Add/Remove Programs registration (not listed in "
                             "Installed apps)"
                           : "Adds Add/Remove Programs entry",
                    c.bundle_name.value_or(exe), suffix));
    arp = with_target(std::move(arp), fmt::format("{}\\{}", key, code));
    arp = change_with_context(std::move(arp), scope);
    report_push_change(
        report, change_with_evidence(std::move(arp), manifest_evidence("<Registration>/<Arp>")));

    Change copy = change_new(ChangeCategory::Files, Certainty::Certain,
                             "Keeps a copy of the installer in the Package Cache (used for repair "
                             "and uninstall)");
    copy =
        with_target(std::move(copy), fmt::format("{}\\{}\\{}", cache_root(per_machine), code, exe));
    copy = change_with_context(std::move(copy), scope);
    report_push_change(report, change_with_evidence(
                                   std::move(copy),
                                   manifest_evidence("<Registration ExecutableName, PerMachine>")));
  }

  if (in.chain.cached_packages > 0) {
    const bool machine = per_machine || count_per_machine_packages(c.chain_packages) > 0;
    Change cached = change_new(
        ChangeCategory::Files, Certainty::Certain,
        fmt::format(
            "Keeps a copy of each package it installs in the Package Cache ({} by default, {})",
            in.chain.cached_packages, format_size(in.chain.cached_bytes)));
    cached = with_target(
        std::move(cached),
        fmt::format("{} (or the per-user cache for per-user packages)", cache_root(machine)));
    cached.condition = "For each package that installs";
    report_push_change(report, change_with_evidence(std::move(cached),
                                                    manifest_evidence("package Cache attributes")));
  }

  for (const auto& [folder, group] : in.payloads.download_groups) {
    push_download_change(report, group, folder);
  }
  if (const DownloadGroup& rest = in.payloads.other_downloads; rest.count > 0) {
    push_download_change(report, rest, std::nullopt);
  }

  for (const XmlElement* update : children_named(c.root->children, "Update")) {
    const std::optional<std::string> location = nonblank_attr(update->attributes, "Location");
    if (!location) continue;
    Change feed = change_new(ChangeCategory::Downloads, Certainty::Likely,
                             "Declares an update feed (the bootstrapper application decides "
                             "whether to check it)");
    feed = with_target(std::move(feed), *location);
    report_push_change(
        report, change_with_evidence(std::move(feed), manifest_evidence("<Update Location>")));
  }

  for (const XmlElement* related : children_named(c.root->children, "RelatedBundle")) {
    const std::optional<std::string> action = attr(related->attributes, "Action");
    if (!action || lower_ascii(*action) != "upgrade") continue;
    std::optional<std::string> id = attr(related->attributes, "Id");
    if (!id) id = attr(related->attributes, "Code");
    Change removal = change_new(ChangeCategory::RemovesSoftware, Certainty::Certain,
                                "Removes older installed versions of this bundle");
    removal = with_target(std::move(removal),
                          fmt::format("Bundles with upgrade code {}", id.value_or("?")));
    report_push_change(
        report, change_with_evidence(std::move(removal),
                                     manifest_evidence("<RelatedBundle Action=\"Upgrade\">")));
  }
}

void push_notes(Report& report, const RegistrationInputs& in) {
  const BundleContext& c = in.context;

  for (const XmlElement* condition : children_named(c.root->children, "Condition")) {
    std::string text = nonblank_attr(condition->attributes, "Condition")
                           .value_or(std::string(trim_text(condition->text)));
    if (text.empty()) continue;
    std::optional<std::string> detail;
    if (auto message = nonblank_attr(condition->attributes, "Message")) {
      detail = fmt::format("Message shown otherwise: {}", clean_display_text(*message));
    }
    report_push_note(report, note_of(NoteLevel::Info,
                                     fmt::format("Refuses to install unless: {}",
                                                 truncate_chars(clean_display_text(text), 200)),
                                     detail, manifest_evidence("<Condition>")));
  }

  const std::optional<std::string> primary_path =
      c.primary_ux_payload ? attr(c.primary_ux_payload->attributes, "FilePath") : std::nullopt;
  if (c.primary_ux_payload) {
    report_push_note(
        report,
        note_of(NoteLevel::Limit,
                fmt::format("The bootstrapper application ({}) is the installer's own code",
                            primary_path.value_or("?")),
                "It runs before anything is installed, decides which packages to install and can "
                "change any variable. This report shows what the bundle's manifest declares, not "
                "what that code decides at run time. The code itself can be inspected from "
                "the Embedded tab.",
                manifest_evidence("<UX>")));
  }

  std::vector<std::string> more_code;
  for (const std::string& file : in.payloads.ux_code_files) {
    if (!primary_path || file != *primary_path) more_code.push_back(file);
  }
  if (!more_code.empty()) {
    report_push_note(
        report,
        note_of(NoteLevel::Info,
                fmt::format("The UX container holds {} more code file(s)", more_code.size()),
                fmt::format("{} (loaded by the bootstrapper application, e.g. BA extension "
                            "functions).",
                            truncate_chars(fmt::format("{}", fmt::join(more_code, ", ")), 600)),
                manifest_evidence("<UX> payloads")));
  }

  if (in.chain.package_count > 0) {
    bool msi_inside = false;
    for (const Payload& p : report.payloads) {
      if (p.inspectable && (p.kind == "msi" || p.kind == "msp")) msi_inside = true;
    }
    report_push_note(
        report,
        note_of(NoteLevel::Info,
                fmt::format("Chains {} package{}: by the manifest's defaults {} install, {} are "
                            "skipped, {} depend on run-time choices",
                            in.chain.package_count, in.chain.package_count == 1 ? "" : "s",
                            in.chain.installs, in.chain.skipped, in.chain.depends),
                msi_inside ? "Each MSI package's own changes (files, registry, services, custom "
                             "actions) are in its own report: step into it from the Embedded tab."
                           : "See the Packages tab.",
                manifest_evidence("<Chain>")));
  }

  if (!in.payloads.external_without_url.empty()) {
    const auto& list = in.payloads.external_without_url;
    report_push_note(
        report,
        note_of(NoteLevel::Limit,
                fmt::format("{} payload(s) are not inside this file and have no download URL",
                            in.payloads.external_without_url_count),
                fmt::format("They must sit next to the installer when it runs: {}.",
                            truncate_chars(fmt::format("{}", fmt::join(list, ", ")), 600)),
                manifest_evidence("<Payload Packaging=\"external\">")));
  }

  const std::vector<const ContainerLocation*> missing = missing_attached_containers(in.locations);
  if (!missing.empty()) {
    const std::string texts = format_missing_containers(missing);
    const uint64_t engine_and_ux = uint64_t{in.section.stub_size} + in.section.container_sizes[0];
    if (in.file_length > engine_and_ux + kOnlyEngineSlack) {
      report_push_note(report, note_of(NoteLevel::Limit,
                                       fmt::format("{} attached container(s) could not be found in "
                                                   "this file",
                                                   missing.size()),
                                       texts, section_evidence(in.section)));
    } else {
      report_push_note(
          report,
          note_of(
              NoteLevel::Limit,
              "This file holds only the setup engine and its UI; the packages are not inside it",
              "Burn keeps exactly this form in the Package Cache after installing: the attached "
              "container is dropped and its packages are cached separately. " +
                  texts,
              section_evidence(in.section)));
    }
  }

  if (!in.chain.permanent.empty()) {
    report_push_note(
        report, note_of(NoteLevel::Info,
                        fmt::format("{} package(s) stay installed when the bundle is uninstalled "
                                    "(Permanent)",
                                    in.chain.permanent.size()),
                        truncate_chars(fmt::format("{}", fmt::join(in.chain.permanent, ", ")), 600),
                        manifest_evidence("Permanent=\"yes\"")));
  }
  if (!in.chain.own_ui.empty()) {
    report_push_note(
        report,
        note_of(NoteLevel::Info,
                fmt::format("{} package(s) show their own installer UI", in.chain.own_ui.size()),
                truncate_chars(fmt::format("{}", fmt::join(in.chain.own_ui, ", ")), 400),
                manifest_evidence("DisplayInternalUI=\"yes\"")));
  }
  if (!c.searches.empty()) {
    report_push_note(
        report,
        note_of(NoteLevel::Info,
                fmt::format("Reads {} value(s) from this PC at startup to decide what to install",
                            c.searches.size()),
                format_count_pairs(count_by_element_name(c.searches)),
                manifest_evidence("*Search elements")));
  }
  for (const XmlElement* approved : children_named(c.root->children, "ApprovedExeForElevation")) {
    report_push_note(
        report,
        note_of(NoteLevel::Info,
                "Lets the bootstrapper application start an approved program with administrator "
                "rights",
                fmt::format("The program path is read from {}\\{} (value '{}').",
                            attr_flag(approved->attributes, "Win64") == true ? "HKLM (64-bit view)"
                                                                             : "HKLM",
                            attr(approved->attributes, "Key").value_or("?"),
                            attr(approved->attributes, "ValueName").value_or("")),
                manifest_evidence("<ApprovedExeForElevation>")));
  }
}

}  // namespace

void push_registration_changes_and_notes(Report& report, const RegistrationInputs& in) {
  push_changes(report, in);
  push_notes(report, in);
}

std::vector<const ContainerLocation*> missing_attached_containers(
    const std::vector<ContainerLocation>& locations) {
  std::vector<const ContainerLocation*> out;
  for (size_t i = 1; i < locations.size(); ++i) {
    if (!locations[i].offset) out.push_back(&locations[i]);
  }
  return out;
}

std::string format_missing_containers(const std::vector<const ContainerLocation*>& missing) {
  std::vector<std::string> texts;
  for (const ContainerLocation* l : missing)
    texts.push_back(fmt::format("Container {}: {}", l->index, l->note));
  return fmt::format("{}", fmt::join(texts, ". "));
}

std::map<std::string, uint64_t> count_by_element_name(const ElementList& elements) {
  std::map<std::string, uint64_t> counts;
  for (const XmlElement* e : elements) ++counts[std::string(e->name)];
  return counts;
}

std::string format_count_pairs(const std::map<std::string, uint64_t>& counts) {
  std::vector<std::string> texts;
  for (const auto& [name, count] : counts) texts.push_back(fmt::format("{} × {}", count, name));
  return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace tarnsight::burn
