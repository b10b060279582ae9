/*
 * Turns the manifest's chain into tables, counts and report changes. read_chain walks the packages
 * in order, finds the primary payload of each, asks for its default install verdict, and adds its
 * rows to the tables and its changes to the report. The lookups outside the anonymous namespace
 * settle which payload stands for a package, who owns a payload and which container holds it.
 * Payloads and packages are passed as pointers into the manifest tree, so that tree must outlive
 * the results that keep them, such as the owners.
 */
#include "families/burn/chain.h"

#include <fmt/format.h>

#include "base/number_text.h"
#include "base/text.h"
#include "model/build.h"
#include "model/classify.h"

namespace tarnsight::burn {

namespace {

constexpr std::string_view kPackagesNote =
    "'Default install' evaluates each install condition with the manifest's own variable "
    "defaults, assuming a fresh install. Values set at run time (searches, built-in variables "
    "such as VersionNT64, choices made in the bootstrapper's UI) are shown as 'depends on …'. "
    "The bootstrapper application can change any variable.";

// Folds A to Z alone, so the result does not depend on the locale and other bytes must match
// exactly. The sizes are compared first, which keeps std::equal from reading past the end of `b`.
bool ascii_iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view kind_text(std::string_view element) {
  if (element == "MsiPackage") return "MSI";
  if (element == "MspPackage") return "MSI patch";
  if (element == "MsuPackage") return "Windows update (MSU)";
  if (element == "ExePackage") return "EXE";
  if (element == "BundlePackage") return "Burn bundle";
  return "other";
}

// Keeps the manifest's order, because the first id names the primary payload. A PayloadRef without
// an Id is passed over, so the next one that has an Id can become the first.
std::vector<std::string> payload_refs(const XmlElement& package) {
  std::vector<std::string> out;
  for (const XmlElement* ref : children_named(package.children, "PayloadRef")) {
    if (auto id = attr(ref->attributes, "Id")) out.push_back(std::move(*id));
  }
  return out;
}

// Words the "In this file" cell. Embedding is tested before the download address, so an embedded
// payload that also has a DownloadUrl is described by its container.
std::string where_is(const XmlElement* payload, const BundleContext& c,
                     const std::vector<ContainerLocation>& locations) {
  if (!payload) return "no payload listed";
  if (payload_is_embedded(*payload)) {
    const std::optional<uint64_t> k = attached_container_index(*payload, c.container_index);
    if (!k) return "embedded (container not found)";
    // The index comes from the manifest and is checked against the containers the section declares
    // before it is used. With two locations, an AttachedIndex of 5 gives "no: container 5 is not
    // in this file", the same answer as for a container that was declared but not located.
    if (*k < locations.size() && locations[static_cast<size_t>(*k)].offset) {
      return fmt::format("yes (container {})", *k);
    }
    return fmt::format("no: container {} is not in this file", *k);
  }
  if (nonblank_attr(payload->attributes, "DownloadUrl")) return "no: downloaded";
  return "no: must be next to the installer";
}

// A missing attribute counts as not cached, and so does a value outside the list, such as
// "remove". Case is ignored: "Keep" counts as cached.
bool is_cached(std::optional<std::string> cache) {
  if (!cache) return false;
  for (const char* v : {"yes", "keep", "force", "always"}) {
    if (ascii_iequals(*cache, v)) return true;
  }
  return false;
}

// A missing flag leaves the cell blank, so the table does not claim a scope the manifest does not
// state.
std::string scope_cell(std::optional<bool> flag) {
  if (!flag) return "";
  return *flag ? "per-machine" : "per-user";
}

std::string attr_or_empty(const XmlElement& e, std::string_view name) {
  return attr(e.attributes, name).value_or("");
}

Change package_change(ChangeCategory category, Certainty certainty, std::string summary,
                      std::string target, const std::string& context,
                      const std::optional<std::string>& condition, Evidence evidence) {
  Change change = change_new(category, certainty, summary);
  change.target = std::move(target);
  change.context = context;
  change.condition = condition;
  change.evidence.push_back(std::move(evidence));
  return change;
}

}  // namespace

// Null when the package lists no payload or when its first id is not in the index. A second
// reference is not tried in its place, so callers must handle null.
const XmlElement* primary_payload(const XmlElement& package, const ElementIndex& payloads) {
  const std::vector<std::string> refs = payload_refs(package);
  if (refs.empty()) return nullptr;
  const auto found = payloads.find(refs.front());
  return found == payloads.end() ? nullptr : found->second;
}

// Packaging decides when it is present, even against a Container attribute: "download" with a
// Container is not embedded. Without Packaging, naming a container is enough.
bool payload_is_embedded(const XmlElement& payload) {
  if (const auto packaging = attr(payload.attributes, "Packaging")) {
    return ascii_iequals(*packaging, "embedded");
  }
  return attr(payload.attributes, "Container").has_value();
}

// The sources are tried in a fixed order: the application data's name, the Provides element, the
// package's own DisplayName, the fallback, then the Id. Blank DisplayName attributes are passed
// over. read_chain gives the file path as the fallback, so the Id shows up only when there is no
// path either.
std::string package_display_name(const XmlElement& package,
                                 const std::map<std::string, std::string>& names,
                                 std::string_view fallback) {
  const std::string id = attr_or_empty(package, "Id");
  if (const auto found = names.find(id); found != names.end()) return found->second;
  if (const XmlElement* provides = child(package.children, "Provides")) {
    if (auto name = nonblank_attr(provides->attributes, "DisplayName")) return *name;
  }
  if (auto name = nonblank_attr(package.attributes, "DisplayName")) return *name;
  if (!fallback.empty()) return std::string(fallback);
  return id;
}

std::optional<uint64_t> attached_container_index(const XmlElement& payload,
                                                 const ElementIndex& container_index) {
  const std::optional<std::string> id = attr(payload.attributes, "Container");
  if (!id) return std::nullopt;
  const auto found = container_index.find(*id);
  if (found == container_index.end()) return std::nullopt;
  // Compares an optional flag with false, so only an explicit "no" rules the container out; when
  // Attached is missing, the index below still decides.
  if (attr_flag(found->second->attributes, "Attached") == false) return std::nullopt;
  const std::optional<std::string> index = attr(found->second->attributes, "AttachedIndex");
  // An index that is missing or not a decimal number gives nullopt, which where_is words as
  // "container not found".
  return index ? parse_decimal_u64(*index) : std::nullopt;
}

std::string flag_text(std::optional<bool> flag) {
  if (!flag) return "";
  return *flag ? "yes" : "no";
}

// Maps each payload id to a single package. try_emplace keeps the first claim: if A lists p1 and
// p2 and B then lists p2, p2 stays with A and is not marked as primary, even if it is B's first.
PayloadOwners payload_package_index(const ElementList& chain_packages) {
  PayloadOwners owners;
  for (const XmlElement* package : chain_packages) {
    const std::vector<std::string> refs = payload_refs(*package);
    for (size_t i = 0; i < refs.size(); ++i)
      owners.try_emplace(refs[i], PayloadOwner{package, i == 0});
  }
  return owners;
}

// Replaces [Name] with the variable's default in a single pass. Values put in are not scanned
// again, so a default that itself contains brackets is shown as it is and cannot cause a loop. For
// "setup.exe /d [Dir]" with Dir set to C:\App the result is "setup.exe /d C:\App".
std::string expand_variables(std::string_view text, const VariableEnvironment& environment) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('[', pos);
    // An opening bracket without a closing one ends the loop, and the rest of the text is appended
    // unchanged after it.
    if (open == std::string_view::npos) break;
    const size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const std::string_view reference = text.substr(open, close - open + 1);
    const auto found = environment.find(name);
    // These two depend on what the engine is doing at run time, so they stay as references even
    // when the environment has a value for them. Unknown names stay too.
    if (name == "WixBundleAction" || name == "WixBundleInstalled" || found == environment.end()) {
      out.append(reference);
    } else {
      const BurnValue& v = found->second;
      switch (v.kind) {
        case BurnValue::Kind::Number:
          out += integer_text(v.number);
          break;
        case BurnValue::Kind::Version:
          out += fmt::format("{}", fmt::join(version_parts_text(v.parts), "."));
          break;
        case BurnValue::Kind::String:
          // An empty default keeps the reference, so the reader sees that a value belongs there
          // instead of a gap.
          out.append(v.text.empty() ? reference : std::string_view(v.text));
          break;
        case BurnValue::Kind::None:
          out.append(reference);
          break;
      }
    }
    pos = close + 1;
  }
  // After a closing bracket at the very end, `pos` equals the size and this adds nothing.
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

Table related_packages_table(const ElementList& chain_packages) {
  Table table =
      table_new("burn-related-packages", "Related products each MSI package detects or upgrades",
                {mono_column("Package"), mono_column("Upgrade code"), text_column("Versions"),
                 text_column("Only detect")});
  for (const XmlElement* package : chain_packages) {
    for (const XmlElement* related : children_named(package->children, "RelatedPackage")) {
      std::vector<std::string> bounds;
      // A bound is inclusive only when its flag says so; a missing flag counts as exclusive.
      // MinVersion 1.0 with MinInclusive="yes" and MaxVersion 2.0 without a flag give "≥ 1.0, <
      // 2.0".
      if (auto min = attr(related->attributes, "MinVersion")) {
        bounds.push_back((attr_flag(related->attributes, "MinInclusive") == true ? "≥ " : "> ") +
                         *min);
      }
      if (auto max = attr(related->attributes, "MaxVersion")) {
        bounds.push_back((attr_flag(related->attributes, "MaxInclusive") == true ? "≤ " : "< ") +
                         *max);
      }
      // Id is preferred and Code is read only when Id is absent; with neither, the row is kept
      // with a blank code.
      std::optional<std::string> code = attr(related->attributes, "Id");
      if (!code) code = attr(related->attributes, "Code");
      table_push_row(table, {attr_or_empty(*package, "Id"), code.value_or(""),
                             fmt::format("{}", fmt::join(bounds, ", ")),
                             flag_text(attr_flag(related->attributes, "OnlyDetect"))});
    }
  }
  return table;
}

// Reads each package once and fills the tables, the counts and the report's changes together, so
// the changes come out in chain order. The result also carries the owners that the payload step
// needs afterwards.
ChainResult read_chain(const BundleContext& c, const std::vector<ContainerLocation>& locations,
                       const VariableEnvironment& environment, Report& report) {
  ChainResult r;
  r.packages = table_new(
      "burn-packages", "Chained packages",
      {number_column("#"), mono_column("Id"), text_column("Type"), mono_column("File"),
       text_column("Name"), text_column("Scope"), text_column("Default install"),
       mono_column("Install condition"), text_column("In this file"), number_column("Size"),
       text_column("Vital"), text_column("Permanent"), text_column("Cache")});
  r.packages.note = std::string(kPackagesNote);
  r.msi_properties =
      table_new("burn-msi-properties", "Properties passed to MSI packages",
                {mono_column("Package"), mono_column("Property"), mono_column("Value")});
  r.exe_commands =
      table_new("burn-exe-commands", "Command lines of EXE packages",
                {mono_column("Package"), mono_column("File"), mono_column("Install"),
                 mono_column("Repair"), mono_column("Uninstall"), mono_column("Detect condition")});
  r.owners = payload_package_index(c.chain_packages);
  r.package_count = c.chain_packages.size();

  uint64_t number = 0;
  for (const XmlElement* p : c.chain_packages) {
    ++number;
    // A package without an Id shows as "?", so its rows, evidence and summaries still have
    // something to refer to.
    const std::string id = attr(p->attributes, "Id").value_or("?");
    const XmlElement* primary = primary_payload(*p, c.payload_index);
    const std::string file = primary ? attr_or_empty(*primary, "FilePath") : std::string();
    const std::string name = package_display_name(*p, c.package_names, file);
    const std::optional<std::string> condition_text = attr(p->attributes, "InstallCondition");
    const std::string verdict = default_install_verdict(condition_text, environment);
    // A verdict other than the two exact words counts as "depends", so the three counts add up to
    // package_count. A change to the verdict's wording has to be made here as well.
    if (verdict == "installs") {
      ++r.installs;
    } else if (verdict == "skipped") {
      ++r.skipped;
    } else {
      ++r.depends;
    }
    std::string size = primary ? attr(primary->attributes, "FileSize").value_or("") : "";
    // The package's own Size stands in only when there is no primary payload or it has no FileSize
    // attribute.
    if (!primary || !attr(primary->attributes, "FileSize")) size = attr_or_empty(*p, "Size");
    if (attr_flag(p->attributes, "Permanent") == true) {
      r.permanent.push_back(fmt::format("{} [{}]", name, id));
    }
    // Counts packages that install by default and stay in the cache. The bytes are those of
    // primary payloads with a readable FileSize, so they can fall short: one package of 1000 bytes
    // and one without a FileSize give 2 packages and 1000 bytes.
    if (verdict == "installs" && is_cached(attr(p->attributes, "Cache"))) {
      ++r.cached_packages;
      if (primary) {
        if (auto bytes = attr(primary->attributes, "FileSize")) {
          r.cached_bytes += parse_decimal_u64(*bytes).value_or(0);
        }
      }
    }
    if (attr_flag(p->attributes, "DisplayInternalUI") == true) r.own_ui.push_back(name);
    // The cells follow the order of the columns set up at the top of this method.
    table_push_row(
        r.packages,
        {std::to_string(number), id, std::string(kind_text(p->name)), file, name,
         scope_cell(attr_flag(p->attributes, "PerMachine")), verdict, condition_text.value_or(""),
         where_is(primary, c, locations), size, flag_text(attr_flag(p->attributes, "Vital")),
         flag_text(attr_flag(p->attributes, "Permanent")), attr_or_empty(*p, "Cache")});
    for (const XmlElement* property : children_named(p->children, "MsiProperty")) {
      table_push_row(r.msi_properties,
                     {id, attr_or_empty(*property, "Id"), attr_or_empty(*property, "Value")});
    }

    const Evidence evidence = manifest_evidence(fmt::format("<{} Id=\"{}\">", p->name, id));
    const std::string context = attr_flag(p->attributes, "PerMachine") == true
                                    ? "per-machine: runs with administrator rights"
                                    : "per-user: runs as the signed-in user";
    // Stays unset for a missing or empty condition. Otherwise it joins the condition to its
    // verdict, as in "InstallTools (default: installs)".
    std::optional<std::string> condition;
    if (condition_text && !condition_text->empty()) {
      condition = fmt::format("{} (default: {})", *condition_text, verdict);
    }

    // Patches, updates, programs and nested bundles become changes here. An MsiPackage matches
    // none of these branches and leaves only its table rows.
    if (p->name == "MspPackage") {
      report_push_change(
          report, package_change(ChangeCategory::Other, Certainty::Certain,
                                 fmt::format("Applies Windows Installer patch {}", file), file,
                                 context, condition, evidence));
    } else if (p->name == "MsuPackage") {
      const std::optional<std::string> kb = attr(p->attributes, "KB");
      // KB="123" with the file a.msu gives "KB123 (a.msu)"; without a number the file stands
      // alone.
      const std::string what = kb && !kb->empty() ? fmt::format("KB{} ({})", *kb, file) : file;
      report_push_change(
          report, package_change(ChangeCategory::Other, Certainty::Certain,
                                 fmt::format("Installs Windows update package {}", what), file,
                                 "per-machine: runs wusa.exe with administrator rights", condition,
                                 evidence));
    } else if (p->name == "ExePackage" || p->name == "BundlePackage") {
      // The table shows the arguments as the manifest has them, with variables not expanded; the
      // expanded command goes into the change below.
      table_push_row(
          r.exe_commands,
          {id, file, attr_or_empty(*p, "InstallArguments"), attr_or_empty(*p, "RepairArguments"),
           attr_or_empty(*p, "UninstallArguments"), attr_or_empty(*p, "DetectCondition")});
      // These arguments are listed with their conditions, not evaluated, so they stay apart from
      // the command that runs in every case.
      std::vector<std::string> conditional;
      for (const XmlElement* line : children_named(p->children, "CommandLine")) {
        conditional.push_back(fmt::format("{} if {}", attr_or_empty(*line, "InstallArgument"),
                                          attr(line->attributes, "Condition").value_or("?")));
      }
      const std::string raw_args = attr_or_empty(*p, "InstallArguments");
      const std::string command = clean_display_text(fmt::format("{} {}", file, raw_args));
      const std::string expanded = expand_variables(command, environment);
      // Without arguments the command ends in the space of the format string, which the trim
      // removes.
      std::string target(trim_text(expanded));
      if (!conditional.empty()) {
        target = fmt::format("{} (plus conditional arguments: {})", target,
                             fmt::join(conditional, "; "));
      }
      // Works on a copy, since the classified changes below use the plain evidence. The unexpanded
      // command is recorded only when expansion changed something, so the reader can compare the
      // two.
      Evidence run_evidence = evidence;
      if (expanded != command) run_evidence.raw = std::string(trim_text(command));
      const std::string_view run_kind = p->name == "ExePackage" ? "program" : "nested bundle";
      report_push_change(
          report,
          package_change(ChangeCategory::RunsCode, Certainty::Certain,
                         fmt::format("Runs {} {} [{}]", run_kind, truncate_chars(name, 80), id),
                         std::move(target), context, condition, run_evidence));
      // Classifies the command before expansion, so a variable's default does not influence the
      // result. What it finds is inferred from the text of the command, hence Likely, where the
      // run itself is Certain.
      for (const auto& [category, text] : classify_command(fmt::format("{} {}", file, raw_args))) {
        report_push_change(
            report,
            package_change(category, Certainty::Likely, fmt::format("Package '{}' {}", id, text),
                           std::string(trim_text(command)), context, condition, evidence));
      }
    }
  }
  r.related = related_packages_table(c.chain_packages);
  return r;
}

}  // namespace tarnsight::burn
