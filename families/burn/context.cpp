// The manifest lookups of a bundle: the elements, indexes and names every
// later step of the analysis reads.
#include <algorithm>

#include "base/text.h"
#include "families/burn/analyze.h"
#include "families/burn/cab.h"

namespace tarnsight::burn {

namespace {

constexpr std::string_view kBaDataName = "BootstrapperApplicationData.xml";

bool name_ends_with(const XmlElement& e, std::string_view word) { return e.name.ends_with(word); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The size test comes first because std::equal is given no end for the second range and would read
// past a shorter one.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Id takes precedence; Code is consulted only when there is no Id.
std::optional<std::string> id_or_code(const XmlElement& e) {
  if (auto id = attr(e.attributes, "Id")) return id;
  return attr(e.attributes, "Code");
}

}  // namespace

// Trimming decides only whether the value counts as blank. A value with surrounding spaces is
// returned with them.
std::optional<std::string> nonblank_attr(const XmlAttributeView& attributes,
                                         std::string_view name) {
  std::optional<std::string> value = attr(attributes, name);
  if (!value || trim_text(*value).empty()) return std::nullopt;
  return value;
}

// Looks at direct children and keeps document order. The list holds pointers into the tree, so the
// tree must outlive it and stay unmodified.
ElementList children_named(const XmlChildren& children, std::string_view name) {
  ElementList out;
  for (const XmlElement& c : children) {
    if (c.name == name) out.push_back(&c);
  }
  return out;
}

// No value means there is no UX element, while an empty list means a UX element without payloads.
std::optional<ElementList> ux_payload_elements(const XmlElement* ux) {
  if (!ux) return std::nullopt;
  return children_named(ux->children, "Payload");
}

// The whole FilePath is compared, ignoring ASCII case, so the same file name behind a folder
// prefix does not match. The first match wins.
const XmlElement* find_ba_data_payload(const ElementList& ux_payloads) {
  for (const XmlElement* p : ux_payloads) {
    const std::optional<std::string> path = attr(p->attributes, "FilePath");
    if (path && ascii_iequals(*path, kBaDataName)) return p;
  }
  return nullptr;
}

// Reads from container 0 and passes kManifestLimit as the size limit. A missing name, an unlocated
// container and a failed extraction all give the same empty result, so the reason is lost to the
// caller.
std::optional<Bytes> read_ux_file(const ByteSource& source,
                                  const std::vector<ContainerLocation>& locations,
                                  std::optional<std::string_view> name) {
  if (!name || locations.empty() || !locations[0].offset) return std::nullopt;
  auto bytes =
      extract_cab_file(source, *locations[0].offset, locations[0].size, *name, kManifestLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Passes an absent input straight through, as parse_optional_xml does, so read, decode and parse
// can be chained without a test between them.
std::optional<std::string> decode_optional_xml(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return decode_xml_bytes(*bytes);
}

std::optional<XmlDocument> parse_optional_xml(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto root = parse_xml_document(*text);
  if (!root) return std::nullopt;
  return std::move(*root);
}

// When a Package occurs twice, the later usable DisplayName replaces the earlier one. A blank name
// is skipped and so can't erase a good one.
std::map<std::string, std::string> package_display_names(const XmlElement* ba_data_root) {
  std::map<std::string, std::string> names;
  if (!ba_data_root) return names;
  for (const XmlElement& c : ba_data_root->children) {
    if (c.name != "WixPackageProperties") continue;
    std::optional<std::string> key = attr(c.attributes, "Package");
    std::optional<std::string> value = nonblank_attr(c.attributes, "DisplayName");
    if (key && value) names[*key] = std::move(*value);
  }
  return names;
}

std::optional<std::string> registration_code(const XmlElement* registration) {
  if (!registration) return std::nullopt;
  return id_or_code(*registration);
}

// Strips outer whitespace, then any run of braces at either end, then uppercases ASCII letters: "
// {ab-1} " becomes "AB-1". Whitespace inside the braces stays, because trimming happens before
// they are removed.
std::string normalize_guid_text(std::string_view text) {
  text = trim_text(text);
  while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

uint64_t count_per_machine_packages(const ElementList& chain_packages) {
  // A package without a PerMachine flag is not counted; the flag has to read as true.
  return static_cast<uint64_t>(std::count_if(
      chain_packages.begin(), chain_packages.end(),
      [](const XmlElement* p) { return attr_flag(p->attributes, "PerMachine") == true; }));
}

// Collects Id, or else Code, of direct RelatedBundle children whose Action is "Upgrade" in any
// ASCII case. Repeated values are kept, in document order.
std::vector<std::string> upgrade_related_bundles(const XmlElement& root) {
  std::vector<std::string> out;
  for (const XmlElement& c : root.children) {
    if (c.name != "RelatedBundle") continue;
    const std::optional<std::string> action = attr(c.attributes, "Action");
    if (!action || !ascii_iequals(*action, "Upgrade")) continue;
    if (auto value = id_or_code(c)) out.push_back(std::move(*value));
  }
  return out;
}

const XmlElement* primary_ux_payload(const XmlElement* ux, const ElementList& ux_payloads) {
  // This test also protects the use of ux below: a caller may pass a null ux only together with an
  // empty list, as bundle_context does.
  if (ux_payloads.empty()) return nullptr;
  if (const std::optional<std::string> primary = attr(ux->attributes, "PrimaryPayloadId")) {
    for (const XmlElement* p : ux_payloads) {
      // The primary id is known to be present here, so a payload without an Id can't compare equal
      // to it.
      if (attr(p->attributes, "Id") == primary) return p;
    }
  }
  return ux_payloads.front();
}

std::string_view bootstrapper_application_kind(std::string_view file_path) {
  // Either slash separates folders, so "a\b/WixStdBA.dll" is judged by "wixstdba.dll". A path
  // without a slash is taken whole.
  const size_t cut = file_path.find_last_of("\\/");
  std::string name(cut == std::string_view::npos ? file_path : file_path.substr(cut + 1));
  for (char& c : name) c = ascii_lower(c);
  if (name == "wixstdba.dll" || name == "wixstdba.exe") {
    return "WiX standard bootstrapper application";
  }
  if (name == "wixiuiba.dll" || name == "wixiuiba.exe") {
    return "WiX internal-UI bootstrapper application";
  }
  if (name == "prereqba.dll" || name == "wixprereqba.dll" || name == "wixprereqba.exe") {
    return "WiX prerequisite bootstrapper application";
  }
  if (name == "wixba.dll") return "WiX toolset's own bootstrapper application";
  if (name == "mbahost.dll") return "WiX managed (.NET) bootstrapper host";
  return "custom bootstrapper application";
}

std::vector<std::map<std::string, uint64_t>> cabinet_size_index(
    const std::vector<ContainerListing>& listings) {
  std::vector<std::map<std::string, uint64_t>> out;
  for (const ContainerListing& listing : listings) {
    // A map is added even for a container that could not be listed, which keeps positions equal to
    // container numbers. If a cabinet repeats a name, the last size stays.
    std::map<std::string, uint64_t>& sizes = out.emplace_back();
    if (const auto* listed = std::get_if<ContainerListing::Listed>(&listing.state)) {
      for (const CabinetEntry& e : listed->entries) sizes[e.name] = e.size;
    }
  }
  return out;
}

ElementIndex payload_index(const ElementList& payloads) {
  ElementIndex index;
  for (const XmlElement* p : payloads) {
    // Payloads without an Id are left out, and the last of several sharing an Id wins.
    if (auto id = attr(p->attributes, "Id")) index[*id] = p;
  }
  return index;
}

ElementList chain_package_elements(const XmlElement& root) {
  ElementList out;
  if (const XmlElement* chain = child(root.children, "Chain")) {
    for (const XmlElement& c : chain->children) {
      // Matching by suffix takes in each kind of package element without a list of kinds, but also
      // any other Chain child whose name ends this way.
      if (name_ends_with(c, "Package")) out.push_back(&c);
    }
  }
  return out;
}

ElementList search_elements(const XmlElement& root) {
  ElementList out;
  for (const XmlElement& c : root.children) {
    if (name_ends_with(c, "Search")) out.push_back(&c);
  }
  return out;
}

// The context keeps pointers into root and ba, so both must outlive it. The order of steps
// matters: the payload index, package names and primary payload are built from fields filled
// earlier.
BundleContext bundle_context(const XmlElement& root, const BaData& ba,
                             std::vector<std::map<std::string, uint64_t>> cabinet_sizes) {
  BundleContext c;
  c.root = &root;
  c.v4_schema = root.xmlns.find("wixtoolset.org/schemas/v4") != std::string_view::npos;
  c.ux = child(root.children, "UX");
  c.ux_payloads = ux_payload_elements(c.ux).value_or(ElementList{});
  c.ba_data_text = ba.text ? &*ba.text : nullptr;
  c.ba_data_root = ba.root ? &*ba.root : nullptr;
  c.package_names = package_display_names(c.ba_data_root);
  c.registration = child(root.children, "Registration");
  if (c.registration) {
    c.arp = child(c.registration->children, "Arp");
    c.per_machine = attr_flag(c.registration->attributes, "PerMachine");
  }
  for (const XmlElement* e : children_named(root.children, "Container")) {
    if (auto id = attr(e->attributes, "Id")) c.container_index[*id] = e;
  }
  c.manifest_payloads = children_named(root.children, "Payload");
  c.payload_index = payload_index(c.manifest_payloads);
  c.chain_packages = chain_package_elements(root);
  c.variables = children_named(root.children, "Variable");
  c.searches = search_elements(root);
  c.cabinet_sizes = std::move(cabinet_sizes);

  // The bundle name comes from the first nonblank source: the Arp DisplayName, then
  // WixBundleProperties in the application data, then the Log prefix. A DisplayName of spaces
  // therefore falls through to the next source instead of giving a blank name.
  if (c.arp) c.bundle_name = nonblank_attr(c.arp->attributes, "DisplayName");
  if (!c.bundle_name && c.ba_data_root) {
    if (const XmlElement* props = child(c.ba_data_root->children, "WixBundleProperties")) {
      c.bundle_name = nonblank_attr(props->attributes, "DisplayName");
    }
  }
  if (!c.bundle_name) {
    if (const XmlElement* log = child(root.children, "Log")) {
      c.bundle_name = nonblank_attr(log->attributes, "Prefix");
    }
  }
  c.manifest_bundle_code = registration_code(c.registration);
  c.primary_ux_payload = primary_ux_payload(c.ux, c.ux_payloads);
  return c;
}

}  // namespace tarnsight::burn
