// The PE facts report: what the headers, version resource, manifest, sections,
// resources and imports of a PE image say, added to a report.
#include "engine/pe_facts_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "base/case_fold.h"
#include "base/text.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// Counted in characters, for one DLL's Names cell. imports_block stops joining names only past 4 *
// 2000 + 8 = 8008 bytes, because a UTF-8 character can take four bytes: even then 2000 whole
// characters are there for truncate_chars to keep.
constexpr size_t kImportNameChars = 2000;

bool has_fact(const Report& report, std::string_view label) {
  return fact_value_by_label(report.facts, label).has_value();
}

// Fills gaps only. A fact under one of the five name labels means that a reader has already named
// the product, and then nothing is added, not even a missing version or publisher: those strings
// may describe a different thing from the product the reader named.
void add_identity_facts(const PeDetails& details, Report& report) {
  if (!details.version) return;
  for (std::string_view label : {words::kFactProduct, words::kFactBundleName, words::kFactAppName,
                                 words::kFactPackageName, words::kFactName}) {
    if (has_fact(report, label)) return;
  }
  struct Row {
    std::string_view label;
    std::vector<std::string_view> keys;
  };
  // The keys of a row are in order of preference and the first one present wins. Without a
  // ProductName, a FileDescription of "Foo Setup" becomes the product, and the evidence names
  // FileDescription, the key that was really used.
  const std::array<Row, 3> rows = {{{words::kFactProduct, {"ProductName", "FileDescription"}},
                                    {words::kFactVersion, {"ProductVersion", "FileVersion"}},
                                    {words::kFactPublisher, {"CompanyName"}}}};
  for (const Row& row : rows) {
    // A reader can have given a version or a publisher without naming the product, so each label
    // is checked again to keep a fact from appearing twice.
    if (has_fact(report, row.label)) continue;
    for (std::string_view key : row.keys) {
      if (auto value = version_string_value(details.version->strings, key)) {
        report_push_fact(report,
                         fact_with_evidence(row.label, *value, version_resource_evidence(key)));
        break;
      }
    }
  }
}

// The requested execution level as written, when the manifest names one.
std::optional<std::string> requested_level(const std::string& manifest) {
  // The element name is matched without regard to case in a lowered copy. ASCII lowering changes
  // bytes one for one, so the position also holds in the original text, from which the value is
  // cut with its case kept.
  const size_t element = ascii_lower_copy(manifest).find("requestedexecutionlevel");
  if (element == std::string::npos) return std::nullopt;
  // This search is case-sensitive: in the usual spelling requestedExecutionLevel the capital L
  // keeps it from stopping inside the element name, so it reaches the attribute.
  const size_t level = manifest.find("level", element);
  if (level == std::string::npos) return std::nullopt;
  const size_t open = manifest.find_first_of("\"'", level + 5);
  if (open == std::string::npos) return std::nullopt;
  // The value ends at the same kind of quote that opened it. In level="asInvoker", counted from
  // the attribute, the quotes are at 6 and 16, so 16 - 6 - 1 = 9 characters are taken from
  // position 7.
  const size_t close = manifest.find(manifest[open], open + 1);
  if (close == std::string::npos) return std::nullopt;
  return manifest.substr(open + 1, close - open - 1);
}

// Turns the level from requested_level into a sentence for the user. Without a manifest, or when
// no quoted level can be found in it, there is no fact at all rather than a guess at the default.
void add_elevation_fact(const PeDetails& details, Report& report) {
  if (!details.manifest) return;
  auto level = requested_level(*details.manifest);
  if (!level) return;
  std::string text;
  if (*level == "requireAdministrator") {
    text = "Asks for administrator rights when started (UAC prompt)";
  } else if (*level == "highestAvailable") {
    text = "Asks for administrator rights if your account has them";
  } else if (*level == "asInvoker") {
    text = "Starts with your normal rights (may still elevate later)";
  } else {
    // The three known levels are compared exactly, so an unknown word, another letter case or an
    // empty value ends here and is shown as written.
    text = fmt::format("requestedExecutionLevel = {}", *level);
  }
  Evidence evidence = evidence_from("Application manifest: requestedExecutionLevel");
  // The sentence replaces the manifest's own word, so the evidence keeps that word.
  evidence.raw = *level;
  report_push_fact(report, fact_with_evidence("Elevation", std::move(text), std::move(evidence)));
}

// The assemblyIdentity name, when the element has a quoted name= attribute.
std::optional<std::string> manifest_identity(const std::string& manifest) {
  // The first assemblyIdentity is taken, with an exact match of case; later ones, such as those of
  // dependencies, are not looked at.
  const size_t start = manifest.find("assemblyIdentity");
  if (start == std::string::npos) return std::nullopt;
  // The search is confined to this one tag. Without the bound, an element lacking a name would
  // pick up the name= of a later element.
  const size_t close = manifest.find('>', start);
  if (close == std::string::npos) return std::nullopt;
  const std::string_view element = std::string_view(manifest).substr(start, close - start);
  const size_t name = element.find("name=");
  // The character after "name=" must exist before it is read. With name at 10, the opening quote
  // is at 15 and the value starts at 16; a closing quote at 19 gives 19 - 10 - 6 = 3 characters.
  if (name == std::string_view::npos || name + 5 >= element.size()) return std::nullopt;
  const char quote = element[name + 5];
  if (quote != '"' && quote != '\'') return std::nullopt;
  const size_t end = element.find(quote, name + 6);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(element.substr(name + 6, end - name - 6));
}

std::string machine_name(uint16_t machine) {
  switch (machine) {
    case 0x14C:
      return "x86";
    case 0x8664:
      return "x64";
    case 0xAA64:
      return "ARM64";
    case 0x1C4:
      return "ARM";
    default:
      return "other";
  }
}

// Only the two common values have words; another number is shown in decimal, so that the fact
// still tells which one it was.
std::string subsystem_name(uint16_t subsystem) {
  if (subsystem == 2) return "Windows GUI";
  if (subsystem == 3) return "Console";
  return std::to_string(subsystem);
}

// The UTC calendar date of seconds since 1970-01-01.
std::string utc_date(uint32_t seconds) {
  // The division drops the time of day: 86399 is still 1970-01-01 and 86400 is 1970-01-02. The
  // largest 32-bit value falls in 2106, so the year fits its four digits.
  const std::chrono::sys_days day{std::chrono::days{seconds / 86400}};
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// Builds the first block of the tab. The overlay and certificate rows are there even when the
// image has neither, with "none" as the value, so that absence is stated; the manifest identity is
// left out when it cannot be read.
Block headers_block(const PeImage& image, const PeDetails& details) {
  BlockFacts block;
  block.title = "Headers";
  auto& f = block.facts;
  f.push_back(fact_with_evidence("Machine", machine_name(image.machine),
                                 evidence_at("COFF header Machine", 0, 0)));
  f.push_back(fact_with_evidence("Format", image.pe32_plus ? "PE32+ (64-bit)" : "PE32 (32-bit)",
                                 evidence_from("Optional header magic")));
  // 0x2000 is the DLL bit of the COFF characteristics. Everything without it is called EXE,
  // whatever its file extension.
  f.push_back(fact_with_evidence("Type", (image.characteristics & 0x2000) ? "DLL" : "EXE",
                                 evidence_from("COFF Characteristics")));
  f.push_back(fact_with_evidence("Subsystem", subsystem_name(image.subsystem),
                                 evidence_from("Optional header Subsystem")));
  // The raw number stands beside the date because the date means nothing when the field holds a
  // hash. A zero field reads "0x00000000 (1970-01-01)".
  f.push_back(fact_with_evidence(
      "Link timestamp", fmt::format("0x{:08X} ({})", image.timestamp, utc_date(image.timestamp)),
      evidence_from("COFF TimeDateStamp (often a hash in reproducible builds)")));
  f.push_back(fact_with_evidence("Image end on disk", fmt::format("0x{:X}", image.image_end),
                                 evidence_from("End of the last section's raw data")));
  if (image.overlay.present) {
    f.push_back(fact_with_evidence(
        "Overlay",
        fmt::format("{} at 0x{:X}", format_size(image.overlay.length), image.overlay.start),
        evidence_at("Data after the image, before the signature", image.overlay.start,
                    image.overlay.length)));
  } else {
    f.push_back(fact_with_evidence("Overlay", "none",
                                   evidence_from("Image runs to the signature / end of file")));
  }
  if (image.certificate) {
    // The security directory holds a file offset, where the other data directories hold virtual
    // addresses, so it can serve as the evidence position without conversion.
    const PeCertificate& c = *image.certificate;
    f.push_back(fact_with_evidence("Certificate table",
                                   fmt::format("{} at 0x{:X}", format_size(c.size), c.offset),
                                   evidence_at("Security data directory", c.offset, c.size)));
  } else {
    f.push_back(fact_with_evidence("Certificate table", "none",
                                   evidence_from("Security data directory is empty")));
  }
  if (details.manifest) {
    if (auto identity = manifest_identity(*details.manifest)) {
      f.push_back(fact_with_evidence("Manifest identity", std::move(*identity),
                                     evidence_from("Application manifest assemblyIdentity name")));
    }
  }
  return block;
}

// The fixed numbers come first and then every string in the order of the resource. They are shown
// side by side even when they disagree, as the binary fields and the strings are stored
// separately.
Block version_block(const VersionInfo& version) {
  BlockFacts block;
  block.title = "Version resource";
  if (version.file_version) {
    block.facts.push_back(fact_with_evidence("File version (fixed)", *version.file_version,
                                             version_resource_evidence("VS_FIXEDFILEINFO")));
  }
  if (version.product_version) {
    block.facts.push_back(fact_with_evidence("Product version (fixed)", *version.product_version,
                                             version_resource_evidence("VS_FIXEDFILEINFO")));
  }
  for (const auto& [key, value] : version.strings) {
    block.facts.push_back(fact_with_evidence(key, value, version_resource_evidence(key)));
  }
  return block;
}

// The words follow the order of the table, not of the bits in the file: 0x60000020 gives "code X
// R". Bits without a word are passed over, and a section with none of these bits gets an empty
// cell.
std::string section_flags(uint32_t characteristics) {
  static constexpr std::pair<uint32_t, const char*> kFlags[] = {
      {0x20, "code"}, {0x40, "data"}, {0x20000000, "X"}, {0x40000000, "R"}, {0x80000000, "W"}};
  std::string out;
  for (const auto& [bit, word] : kFlags) {
    if (!(characteristics & bit)) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

Block sections_block(const PeImage& image) {
  Table table =
      table_new("pe-sections", "Sections",
                {mono_column("Name"), mono_column("Virtual address"), number_column("Virtual size"),
                 mono_column("Raw offset"), number_column("Raw size"), mono_column("Flags")});
  // Runs parallel to the table's rows: each row pushed needs exactly one entry here, an empty one
  // included, or later rows would point at the wrong bytes.
  std::vector<std::optional<uint64_t>> offsets;
  for (const PeSection& s : image.sections) {
    table_push_row(table, {s.name, fmt::format("0x{:X}", s.virtual_address),
                           std::to_string(s.virtual_size), fmt::format("0x{:X}", s.raw_offset),
                           std::to_string(s.raw_size), section_flags(s.characteristics)});
    // A section with no raw data, as is usual for uninitialised data, has no bytes in the file to
    // point at. Its Raw offset cell still shows what the header says.
    offsets.push_back(s.raw_size != 0 ? std::optional<uint64_t>(s.raw_offset) : std::nullopt);
  }
  table.row_offsets = std::move(offsets);
  return table;
}

Block resources_block(const std::vector<PeResource>& resources) {
  Table table = table_new("pe-resources", "Resources",
                          {mono_column("Type"), mono_column("Name"), mono_column("Language"),
                           number_column("Size"), mono_column("File offset")});
  std::vector<std::optional<uint64_t>> offsets;
  // Both the rows and their offsets stop at the cap, so a file with a huge resource tree cannot
  // swell the report.
  const size_t shown = std::min(resources.size(), kReportRowCap);
  for (size_t i = 0; i < shown; ++i) {
    const PeResource& r = resources[i];
    // A language identifier has 16 bits, so only the low half is shown: 0x409 becomes "0x0409". A
    // resource whose file offset is unknown gets an empty last cell and an empty row offset.
    table_push_row(table, {resource_type_name(r.type), resource_name_display(r.name),
                           fmt::format("0x{:04X}", r.language & 0xFFFF), std::to_string(r.size),
                           r.file_offset ? fmt::format("0x{:X}", *r.file_offset) : std::string()});
    offsets.push_back(r.file_offset);
  }
  table.row_offsets = std::move(offsets);
  // Say how many there were when the table shows only the first of them.
  if (resources.size() > kReportRowCap) table.total_rows = resources.size();
  return table;
}

Block imports_block(const std::vector<ImportedDll>& imports) {
  Table table = table_new("pe-imports", "Imports",
                          {mono_column("DLL"), number_column("Functions"), mono_column("Names")});
  for (const ImportedDll& dll : imports) {
    std::string names;
    for (const std::string& fn : dll.functions) {
      if (!names.empty()) names += ", ";
      names += fn;
      // Only the first characters are shown; stop joining well past them.
      if (names.size() > 4 * kImportNameChars + 8) break;
    }
    // The count comes from the full list, so it stays right when the names beside it are cut
    // short.
    table_push_row(table, {dll.dll, std::to_string(dll.functions.size()),
                           truncate_chars(names, kImportNameChars)});
  }
  return table;
}

}  // namespace

Evidence version_resource_evidence(std::string_view key) {
  return evidence_from_owned(fmt::format("PE version resource: {}", key));
}

// Has to run after the family reader has filled the report, since the identity facts look at what
// is already there. Run earlier, it would add the stub's own product name before the reader could
// give the real one.
void pe_facts_report(const PeImage& image, const PeDetails& details, Report& report) {
  add_identity_facts(details, report);
  add_elevation_fact(details, report);

  if (image.after_certificate) {
    const PeByteRange& after = *image.after_certificate;
    Note note = note_new(NoteLevel::Info,
                         fmt::format("{} appended after the signature", format_size(after.length)));
    note = note_with_detail(
        std::move(note),
        "These bytes are outside the signed data, so the signature says nothing about them.");
    note = note_with_evidence(std::move(note), evidence_at("Bytes after the certificate table",
                                                           after.start, after.length));
    report_push_note(report, std::move(note));
  }

  // Headers and sections are shown for every image; the other blocks appear only when there is
  // something in them, so the tab holds no empty tables.
  Tab tab = tab_new("pe", "PE");
  tab.blocks.push_back(headers_block(image, details));
  if (details.version) tab.blocks.push_back(version_block(*details.version));
  tab.blocks.push_back(sections_block(image));
  if (!details.resources.empty()) tab.blocks.push_back(resources_block(details.resources));
  if (!details.imports.empty()) tab.blocks.push_back(imports_block(details.imports));
  if (details.manifest) {
    tab.blocks.push_back(BlockText{"Application manifest", *details.manifest, true});
  }
  report_push_tab(report, std::move(tab));
}

}  // namespace tarnsight
