// The rows of the family registry, in identification order, and the small
// adapters that hand each family's own functions what a row is given.
#include "engine/registry.h"

#include "engine/payload_chain.h"
#include "engine/regions.h"
#include "families/burn/family.h"
#include "families/inno/family.h"
#include "families/installshield/identify.h"
#include "families/installshield/report.h"
#include "families/msi/analyse.h"
#include "families/msi/payload_extract.h"
#include "families/msix/packaged.h"
#include "families/nsis/family.h"
#include "families/other/advinst.h"
#include "families/other/download_stub.h"
#include "families/other/embedded.h"
#include "families/other/identify.h"
#include "families/other/install4j_report.h"
#include "families/other/qtifw_report.h"
#include "families/other/store_report.h"
#include "families/other/stub_finders.h"
#include "families/other/stubs_report.h"
#include "families/other/updater_report.h"
#include "families/sevenz/archive_report.h"
#include "families/sevenz/sfx_identify.h"
#include "families/sevenz/sfx_report.h"
#include "families/squirrel/bundle.h"
#include "families/squirrel/identify.h"
#include "model/build.h"

namespace tarnsight {

namespace {

// ---- families that read a program by its source and headers ----

template <auto Probe>
std::optional<Evidence> program_probe(const FamilyFile& file) {
  // These adapters take the family's function as a template argument, so each use becomes a plain
  // function whose address fits in a row. They dereference file.image, so such a row may be asked
  // only about a file with a parsed PE image. The probe gives just a text, which becomes evidence
  // without a position.
  auto note = Probe(file.source, *file.image);
  if (!note) return std::nullopt;
  return evidence_from_owned(std::move(*note));
}

template <auto Analyse>
Expected<void, std::string> program_analyse(const FamilyFile& file, const Evidence&,
                                            Report& report) {
  // The evidence from the probe is dropped here: these families take only the source and the image
  // and have to find their data again.
  return Analyse(file.source, *file.image, report);
}

template <auto ExtractTo>
Expected<uint64_t, std::string> program_extract_to(const FamilyFile& file,
                                                   std::string_view payload_id, uint64_t limit,
                                                   ByteSink& sink) {
  return ExtractTo(file.source, *file.image, payload_id, limit, sink);
}

template <auto ExtractMany>
void program_extract_many(const FamilyFile& file, std::span<const std::string> ids, uint64_t limit,
                          ByteSinkBatch& batch) {
  // Nothing is returned, so what became of the single ids can reach the caller only through the
  // batch.
  ExtractMany(file.source, *file.image, ids, limit, batch);
}

// A family whose probe locates what it found, and whose analysis starts there.
template <auto Probe>
std::optional<Evidence> located_probe(const FamilyFile& file) {
  return Probe(file.source, *file.image);
}

template <auto Analyse>
Expected<void, std::string> located_analyse(const FamilyFile& file, const Evidence& found,
                                            Report& report) {
  // The evidence passed on is the one this row's probe returned, so a probe and an analysis used
  // in the same row must agree on what its position means.
  return Analyse(file.source, *file.image, found, report);
}

// ---- the small families: identified and read through the stub probe, their
// payloads reached by payload chains ----

template <auto Identify>
std::optional<Evidence> stub_probe(const FamilyFile& file) {
  // Probe and analysis each ask for the stub probe of the same file, so the small families'
  // functions see the program through one common view instead of the source and the image.
  return Identify(stub_probe_of(file));
}

template <auto Read>
Expected<void, std::string> stub_analyse(const FamilyFile& file, const Evidence& found,
                                         Report& report) {
  return Read(stub_probe_of(file), found, report);
}

// Needs its own adapter because report_download_stub takes no evidence and so does not fit
// stub_analyse.
Expected<void, std::string> download_stub_analyse(const FamilyFile& file, const Evidence&,
                                                  Report& report) {
  return report_download_stub(stub_probe_of(file), report);
}

Expected<uint64_t, std::string> chain_extract_to(const FamilyFile& file,
                                                 std::string_view payload_id, uint64_t limit,
                                                 ByteSink& sink) {
  // The image is handed on without being dereferenced, unlike in the program adapters, which lets
  // the MSIX and 7z rows share this function although their files are not PE images.
  return extract_package_payload_to(file.source, file.image, payload_id, limit, sink);
}

// The failure note of every small family calls it an installer.
FamilyReader small_family(std::string_view name,
                          std::optional<Evidence> (*probe)(const FamilyFile&),
                          Expected<void, std::string> (*analyse)(const FamilyFile&, const Evidence&,
                                                                 Report&)) {
  // Members not named here keep their defaults, among them the file class and the function that
  // extracts many payloads at once.
  return {.name = name,
          .probe = probe,
          .analyse = analyse,
          .extract_to = chain_extract_to,
          .shown_as = "installer"};
}

// ---- files of the other classes: every one is its class's family ----

std::optional<Evidence> whole_class(const FamilyFile&) { return Evidence{}; }

// A compound file that does not open as a database is still described, with
// Windows Installer's words in a note; its header is always a region.
Expected<void, std::string> compound_file_analyse(const FamilyFile& file, const Evidence&,
                                                  Report& report) {
  // Used when the scan carries no request; its properties and transforms are then the defaults. It
  // is static, so the reference below never outlives it.
  static const ScanRequest kNothingAsked;
  const ScanRequest& request = file.request ? *file.request : kNothingAsked;
  // A failure to open the database ends in a description and not in an error: the kind becomes
  // "cfb", the reason goes into a note, and the function still returns success. The evidence
  // covers 8 bytes because that is the length of the full signature, of which the text shows the
  // first four.
  if (auto done = analyse_msi(file.path, report, request.properties, request.transforms); !done) {
    set_installer_kind(
        report, "cfb", "Compound file (not readable as a Windows Installer database)", std::nullopt,
        Certainty::Likely, evidence_at("Compound File Binary signature D0 CF 11 E0", 0, 8));
    report_push_note(
        report,
        note_with_detail(note_new(NoteLevel::Limit, "Windows Installer could not open this file"),
                         done.error()));
  }
  // Runs on both routes, after the database was read or after it was refused.
  region_insert(report.regions, cfb_header_region(report.file.size));
  return {};
}

Expected<uint64_t, std::string> compound_file_extract_to(const FamilyFile& file,
                                                         std::string_view payload_id,
                                                         uint64_t limit, ByteSink& sink) {
  // Takes the path where other rows take the source, as Windows Installer opens a database by its
  // file name.
  return msi::extract_msi_payload_to(file.path, payload_id, limit, sink);
}

Expected<void, std::string> zip_analyse(const FamilyFile& file, const Evidence&, Report& report) {
  // Returns nothing to check, so this row reports success whatever the package holds; the same
  // goes for the 7z row below.
  analyse_zip_package(file.source, file.source.len(), report);
  return {};
}

Expected<void, std::string> seven_z_analyse(const FamilyFile& file, const Evidence&,
                                            Report& report) {
  analyse_7z_archive(file.source, report);
  return {};
}

// The order is part of the behaviour, since the first probe that answers takes the file. Probes
// for one particular product come early; those that go by general signs, such as an MSI in the
// resources or the marks of a downloader, come last, where they cannot claim a file that belongs
// to a family above. Put a new family before the "another reader's signs" row unless it is meant
// as such a fallback.
std::vector<FamilyReader> rows() {
  // The rows without member names are filled by position: name, probe, analysis, extraction of one
  // payload, extraction of many. Burn and Inno Setup give the last one; NSIS leaves it at its
  // default. The "another reader's signs" row has a name and a probe but no analysis, so code that
  // walks the registry must check for that before calling it. The last three rows accept whatever
  // they are asked about, and it is their file class that keeps them apart from the programs and
  // from each other.
  return {
      // Programs, first hit wins.
      {"WiX Burn", program_probe<burn_probe>, program_analyse<burn_analyze>,
       program_extract_to<burn_extract_to>, program_extract_many<burn_extract_many>},
      {"NSIS", located_probe<nsis_probe_evidence>, located_analyse<nsis_analyse_found>,
       program_extract_to<nsis_extract_to>},
      {"Inno Setup", program_probe<inno_probe>, program_analyse<inno_analyze>,
       program_extract_to<inno_extract_to>, program_extract_many<inno_extract_many>},
      small_family("Squirrel", stub_probe<identify_squirrel>, stub_analyse<read_squirrel_bundle>),
      small_family("Store installer", stub_probe<identify_store_installer>,
                   stub_analyse<report_store_installer>),
      small_family("Google updater", stub_probe<identify_google_updater>,
                   stub_analyse<report_google_updater>),
      small_family("Advanced Installer", stub_probe<identify_advanced_installer>,
                   stub_analyse<read_advinst_bootstrapper>),
      small_family("Qt IFW", stub_probe<identify_qt_ifw>, stub_analyse<read_qtifw_installer>),
      small_family("install4j", stub_probe<identify_install4j>, stub_analyse<report_install4j>),
      small_family("InstallBuilder", stub_probe<identify_install_builder>,
                   stub_analyse<report_install_builder>),
      small_family("InstallShield", stub_probe<identify_installshield>,
                   stub_analyse<report_installshield>),
      small_family("7-Zip SFX", stub_probe<identify_seven_zip_sfx>,
                   stub_analyse<report_seven_zip_sfx>),
      small_family("PAR::Packer", stub_probe<find_par_trailer>, stub_analyse<report_par_packer>),
      small_family("Office C2R", stub_probe<find_c2r_setup>, stub_analyse<report_office_c2r>),
      // A program with another reader's signs that none of them took is no
      // family's: the rows after this are not asked.
      {.name = "another reader's signs", .probe = stub_probe<other_readers_signs>},
      small_family("MSI wrapper", stub_probe<find_msi_resource>, stub_analyse<report_msi_wrapper>),
      small_family("custom installer", stub_probe<find_resource_payloads>,
                   stub_analyse<report_custom_installer>),
      small_family("download stub", stub_probe<find_download_stub>, download_stub_analyse),
      // The other classes of file.
      {.name = "Windows Installer",
       .probe = whole_class,
       .analyse = compound_file_analyse,
       .extract_to = compound_file_extract_to,
       .input = FileClass::CompoundFile,
       .id_prefix = "msi-"},
      {.name = "MSIX/AppX",
       .probe = whole_class,
       .analyse = zip_analyse,
       .extract_to = chain_extract_to,
       .input = FileClass::Zip},
      {.name = "7z",
       .probe = whole_class,
       .analyse = seven_z_analyse,
       .extract_to = chain_extract_to,
       .input = FileClass::SevenZip},
  };
}

}  // namespace

// Built on the first call, which C++ makes safe when several threads arrive together, and shared
// from then on. Callers get a reference to the one list, so pointers to its rows stay valid until
// the program ends.
const std::vector<FamilyReader>& reader_registry() {
  static const std::vector<FamilyReader> registry = rows();
  return registry;
}

}  // namespace tarnsight
