// The order of the bundle analysis, from the section to the tabs.
#include "families/burn/analyze.h"

#include <fmt/format.h>

#include "families/burn/cab.h"
#include "families/burn/chain.h"
#include "families/burn/condition.h"
#include "families/burn/family.h"
#include "families/burn/payloads.h"
#include "families/burn/registration.h"
#include "families/burn/tabs.h"
#include "families/burn/ux_files.h"
#include "model/build.h"
#include "model/report_words.h"

namespace tarnsight::burn {

namespace {

// The manifest's tree and what its text gives the report; the text itself
// goes once the tree is built, so that the analysis holds the tree alone.
struct Manifest {
  // The context built later holds pointers into this tree, so the Manifest has to stay alive and
  // unmoved while that context is in use.
  XmlDocument root;
  uint64_t text_length = 0;  // as decoded
  std::string display;       // the manifest tab's rendering
};

// The manifest from the UX container's file '0', or the note that says why
// there is none (`reason`, when the file could not be read).
Expected<Manifest, Note> manifest_from(const BurnSection& section,
                                       Expected<Bytes, std::string> bytes) {
  // A failed read ends in a note, not in an error of the analysis: the caller pushes the note and
  // still reports what the section and the container search found. The error text closes the
  // detail sentence.
  if (!bytes) {
    Note note = note_new(NoteLevel::Limit, "The Burn manifest could not be read");
    note = note_with_detail(
        std::move(note),
        fmt::format("Without it, the chained packages and what they do are unknown. {}",
                    bytes.error()));
    return unexpected(note_with_evidence(std::move(note), section_evidence(section)));
  }
  // The bytes are read as they are when they are UTF-8 already; otherwise the
  // raw copy goes once decoded, before the tree is built.
  std::string decoded;
  std::optional<std::string_view> text = xml_bytes_as_utf8(*bytes);
  // The raw bytes are dropped in this branch alone, where no view was handed out. In the other
  // case `text` still refers to memory it does not own, and it is read again down to the return.
  if (!text) {
    decoded = decode_xml_bytes(*bytes);
    *bytes = Bytes();
    text = decoded;
  }
  auto root = parse_xml_document(*text);
  if (!root) {
    return unexpected(note_with_detail(
        note_new(NoteLevel::Limit, "The Burn manifest is not well-formed XML"), root.error()));
  }
  // Well-formed XML is not enough. The later lookups search by element name below this root, so
  // another document would pass for a bundle with next to nothing in it. A root named Setup gives
  // the detail "Its root element is <Setup>."
  if (root->name != "BurnManifest") {
    return unexpected(note_with_detail(
        note_new(NoteLevel::Limit, "The UX container's file '0' is not a Burn manifest"),
        fmt::format("Its root element is <{}>.", root->name)));
  }
  // The length and the rendering come from `text`, not from the tree, so moving the root out first
  // does them no harm.
  return Manifest{std::move(*root), text->size(), render_xml_for_display(*text)};
}

// The manifest and the bootstrapper application's data, read in one pass
// over the UX container when it was found.
struct UxRead {
  // The error is a finished Note, so a failure at any step can go to the report without being
  // worded again.
  Expected<Manifest, Note> manifest;
  // Stays empty when the UX container has no offset.
  BaData ba;
};

// Needs at least one location and one listing, since it takes the front of both as the UX
// container. The name of the second file is known only from the manifest, so the callback parses
// file '0' and answers with the next file to read, or with nullopt to stop there.
UxRead read_ux(const ByteSource& source, const BurnSection& section,
               const std::vector<ContainerLocation>& locations,
               const std::vector<ContainerListing>& listings) {
  const ContainerLocation& ux = locations.front();
  if (!ux.offset) {
    return {manifest_from(section,
                          unexpected(fmt::format("the UX container was not found ({})", ux.note))),
            {}};
  }
  // Filled from inside the callback and dereferenced at the return without a test. read_ux_files
  // therefore has to run the callback before it returns, for a failed read too, which is why the
  // callback takes an Expected.
  std::optional<Expected<Manifest, Note>> manifest;
  BaData ba = read_ux_files(source, ux, listings.front(),
                            [&](Expected<Bytes, std::string> bytes) -> std::optional<std::string> {
                              manifest = manifest_from(section, std::move(bytes));
                              // One star reaches the Expected inside the optional: this asks
                              // whether the manifest was read, not whether the optional was
                              // filled.
                              if (!*manifest) return std::nullopt;
                              // A manifest without usable UX payloads becomes an empty list, which
                              // ends in "no payload" below and leaves the application data unread.
                              const std::optional<ElementList> payloads =
                                  ux_payload_elements(child((*manifest)->root.children, "UX"));
                              const XmlElement* payload =
                                  find_ba_data_payload(payloads.value_or(ElementList{}));
                              if (!payload) return std::nullopt;
                              // The payload is recognised by its FilePath but asked for by its
                              // SourcePath, the name it goes by inside the cabinet.
                              return attr(payload->attributes, "SourcePath");
                            });
  return {std::move(*manifest), std::move(ba)};
}

// A Burn engine whose section declares no containers: no bootstrapper
// application, manifest or package to read, so nothing about payloads.
void describe_bare_engine(const BurnSection& section, const std::optional<EngineVersion>& version,
                          Report& report) {
  Evidence kind_evidence = section_evidence(section);
  kind_evidence.raw =
      fmt::format("magic 0x{:08X}, section version {}, 0 containers", kBurnMagic, section.version);
  set_installer_kind(report, "burn-engine", "WiX Burn engine (no bundle attached)",
                     version
                         ? std::optional(fmt::format("WiX Toolset {} (Burn engine)", version->text))
                         : std::nullopt,
                     Certainty::Certain, std::move(kind_evidence));
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(note_new(NoteLevel::Info, "No bundle is attached to this Burn engine"),
                           "Its .wixburn section declares no containers: the file is the WiX Burn "
                           "engine alone, without a bootstrapper application, manifest or "
                           "packages, so it installs nothing by itself."),
          section_evidence(section)));
  report_push_fact(report, fact_from_strings("Containers", "0", section_evidence(section)));
  if (version) report_push_fact(report, fact_engine_version(*version));
  // With both lists empty the tab shows the section's facts above a container table without rows.
  report_push_tab(report, bundle_tab(section, {}, {}));
}

}  // namespace

Expected<void, std::string> analyze_bundle(const ByteSource& source, const PeImage& image,
                                           Report& report) {
  auto parsed = parse_burn_section(source, image.sections);
  if (!parsed) return unexpected(fmt::format("Burn section unreadable: {}", parsed.error().text()));
  // The result has two layers: the outer error is a section that could not be parsed, the empty
  // inner value a file that has none.
  if (!*parsed) return unexpected(std::string("no .wixburn section"));
  const BurnSection& section = **parsed;

  const std::optional<EngineVersion> version = find_engine_version(source, image);
  // This return must come before the containers are read, because read_ux takes the front of the
  // location list.
  if (section.container_sizes.empty()) {
    describe_bare_engine(section, version, report);
    return {};
  }
  Evidence kind_evidence = section_evidence(section);
  kind_evidence.raw =
      fmt::format("magic 0x{:08X}, section version {}", kBurnMagic, section.version);
  set_installer_kind(report, words::kind::kBurn, "WiX Burn bundle (bootstrapper)",
                     version
                         ? std::optional(fmt::format("WiX Toolset {} (Burn engine)", version->text))
                         : std::nullopt,
                     Certainty::Certain, std::move(kind_evidence));

  const std::vector<ContainerLocation> locations = find_container_cabinet(section, source, image);
  // One listing is pushed for each location, found or not, so index i means the same container in
  // both lists.
  std::vector<ContainerListing> listings;
  for (const ContainerLocation& location : locations) {
    listings.push_back(list_container_cabinet(source, location));
  }
  // Built before the manifest is read, so that the failure path below can still show it.
  Tab bundle = bundle_tab(section, locations, listings);

  UxRead ux = read_ux(source, section, locations, listings);
  Expected<Manifest, Note>& manifest = ux.manifest;
  if (!manifest) {
    report_push_note(report, std::move(manifest).error());
    // Without a manifest the facts come from the section alone, and the analysis still counts as a
    // success.
    push_section_facts(report, section, section_evidence(section));
    report_push_tab(report, std::move(bundle));
    return {};
  }
  const XmlElement& root = manifest->root;
  const BaData& ba = ux.ba;
  const BundleContext context = bundle_context(root, ba, cabinet_size_index(listings));

  push_identity_facts(report, context, section, version);
  const VariableEnvironment environment =
      build_variable_environment(context.variables, context.searches, context.v4_schema);
  // The chain goes before the payloads, because read_payloads needs the owners it collects.
  ChainResult chain = read_chain(context, locations, environment, report);
  PayloadStep payloads =
      read_payloads(context, locations, chain.owners, manifest->text_length, report);
  push_registration_changes_and_notes(
      report, RegistrationInputs{context, section, image.machine, source.len(), locations, chain,
                                 payloads});
  push_payload_size_note(report, payloads);
  push_container_size_notes(report, context, section);
  // Has to stay last: it takes the chain, the payloads and the manifest's rendering by move, and
  // the steps above still read the first two.
  push_bundle_tabs(report, std::move(bundle), context, std::move(chain), std::move(payloads),
                   std::move(manifest->display));
  return {};
}

}  // namespace tarnsight::burn

namespace tarnsight {

Expected<void, std::string> burn_analyze(const ByteSource& source, const PeImage& image,
                                         Report& report) {
  return burn::analyze_bundle(source, image, report);
}

}  // namespace tarnsight
