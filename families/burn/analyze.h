// The bundle analysis: the section, the containers, the manifest read into a
// bounded XML tree, the lookups every later step reads (BundleContext) and
// the bundle's identity facts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "families/burn/section.h"
#include "formats/xml/tree.h"
#include "model/report.h"

namespace tarnsight::burn {

// The largest manifest or bootstrapper-application file read.
inline constexpr uint64_t kManifestLimit = 33554432;

using ElementList = std::vector<const XmlElement*>;
using ElementIndex = std::map<std::string, const XmlElement*>;

// BootstrapperApplicationData.xml as read from the UX container: its text
// when it could be read, its root when that text parses.
struct BaData {
  std::optional<std::string> text;
  std::optional<XmlDocument> root;
};

// What the manifest lookups establish once. Elements belong to the manifest
// tree and to the BaData it was built from; both outlive the context.
struct BundleContext {
  const XmlElement* root = nullptr;  // BurnManifest
  bool v4_schema = false;
  const XmlElement* ux = nullptr;
  ElementList ux_payloads;
  const std::string* ba_data_text = nullptr;
  const XmlElement* ba_data_root = nullptr;
  std::map<std::string, std::string> package_names;  // package Id -> display name
  const XmlElement* registration = nullptr;
  const XmlElement* arp = nullptr;
  std::optional<bool> per_machine;
  ElementIndex container_index;  // root Container elements by Id
  ElementList manifest_payloads;
  ElementIndex payload_index;  // root Payload elements by Id
  ElementList chain_packages;
  ElementList variables;
  ElementList searches;
  std::vector<std::map<std::string, uint64_t>> cabinet_sizes;  // per container
  std::optional<std::string> bundle_name;
  std::optional<std::string> manifest_bundle_code;
  const XmlElement* primary_ux_payload = nullptr;
};

// The whole analysis; fails only without a readable .wixburn section.
Expected<void, std::string> analyze_bundle(const ByteSource& source, const PeImage& image,
                                           Report& report);

// "Burn manifest (file '0' in the UX container): {text}", without location.
Evidence manifest_evidence(std::string_view text);

// The value unless it is empty or only white space.
std::optional<std::string> nonblank_attr(const XmlAttributeView& attributes, std::string_view name);
ElementList children_named(const XmlChildren& children, std::string_view name);
std::optional<ElementList> ux_payload_elements(const XmlElement* ux);
// FilePath "BootstrapperApplicationData.xml" in any ASCII case.
const XmlElement* find_ba_data_payload(const ElementList& ux_payloads);
// A file of the UX cabinet, none when it can't be read.
std::optional<Bytes> read_ux_file(const ByteSource& source,
                                  const std::vector<ContainerLocation>& locations,
                                  std::optional<std::string_view> name);
std::optional<std::string> decode_optional_xml(const std::optional<Bytes>& bytes);
std::optional<XmlDocument> parse_optional_xml(const std::optional<std::string>& text);

std::map<std::string, std::string> package_display_names(const XmlElement* ba_data_root);
std::optional<std::string> registration_code(const XmlElement* registration);
std::string normalize_guid_text(std::string_view text);
uint64_t count_per_machine_packages(const ElementList& chain_packages);
std::vector<std::string> upgrade_related_bundles(const XmlElement& root);
const XmlElement* primary_ux_payload(const XmlElement* ux, const ElementList& ux_payloads);
std::string_view bootstrapper_application_kind(std::string_view file_path);
std::vector<std::map<std::string, uint64_t>> cabinet_size_index(
    const std::vector<ContainerListing>& listings);
ElementIndex payload_index(const ElementList& payloads);
ElementList chain_package_elements(const XmlElement& root);
ElementList search_elements(const XmlElement& root);

// The lookups of a parsed manifest.
BundleContext bundle_context(const XmlElement& root, const BaData& ba,
                             std::vector<std::map<std::string, uint64_t>> cabinet_sizes);

// The identity facts, from "Bundle name" to "Manifest schema", with the
// bundle-code cross-check note.
void push_identity_facts(Report& report, const BundleContext& context, const BurnSection& section,
                         const std::optional<EngineVersion>& version);

// One note per root Container whose FileSize disagrees with the section.
void push_container_size_notes(Report& report, const BundleContext& context,
                               const BurnSection& section);

void report_push_payload(Report& report, Payload payload);

}  // namespace tarnsight::burn
