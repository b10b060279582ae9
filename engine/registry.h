// The installer-family registry: the one seam between the engine and the
// family readers. Every family is one row; the rows, in identification order,
// are the list in engine/registry.cpp.
//
// Adding a family:
//   1. One folder, families/<name>/, with its CMakeLists.txt
//      (tarnsight_library(tarnsight_<name> DEPS ${TARNSIGHT_FAMILY_DEPS})).
//   2. One CMake entry: <name> in the list of families/CMakeLists.txt (the
//      engine links every family of that list).
//   3. One registry line in engine/registry.cpp, at its place in the order:
//      name, the class of file it reads, probe, analyse, extract_to
//      (and extract_many when it decodes several payloads in one pass). A
//      small family of setup programs gives its identification test and its
//      report, both on the program's StubProbe, to small_family().
//   4. Its fuzz target: tests/fuzz/fuzz_<name>.cpp, named in the fuzz_targets
//      line of tests/fuzz/CMakeLists.txt with its seeds.
//   5. Its deployment card, keyed by its kind id: its rows of silent commands
//      in engine/deploy/commands.cpp, its run-as, restart, return codes and
//      requirements in engine/deploy/deploy_facts.cpp (fill_for_kind), its
//      detection rule in engine/deploy/detection.cpp (add_detection), and, when
//      it installs files or offers options, the tables engine/updater reads.
//      Every kind id, fact label, table id and column heading those read is a
//      constant of model/report_words.h, used by the family that writes it.
//
// Where the engine names families. Only these engine files include a family
// header, and only the headers given; scripts/check-layout reads this list
// and refuses any other include of families/ from engine/:
//   engine/registry.cpp -> families/*  every family's row
//   engine/worker.cpp -> families/msi/msidb_views.h  the "table" and "transform_edits" jobs
//   engine/worker.cpp -> families/msi/extract_all.h  the "extract_all" job
//   engine/options/effects.h -> families/msi/silent_options.h  the options map
//   engine/updater/rescan.h -> families/msi/silent_options.h  the updater re-scan
//   engine/payload_chain.cpp -> families/installshield/streams.h  the "is:" payload step
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/expected.h"
#include "base/source.h"
#include "engine/file_class.h"
#include "engine/scan_request.h"
#include "formats/pe/pe.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// What a family reader is handed: the file on disk, its class, and for a
// Windows program its parsed headers.
struct FamilyFile {
  const std::string& path;
  const ByteSource& source;
  FileClass file_class = FileClass::Other;
  const PeImage* image = nullptr;        // Windows programs only
  const ScanRequest* request = nullptr;  // analysis only: transforms and properties
  // The program's resources, version record, manifest and imports when the
  // caller has read them; else read on first use into `read_details`.
  const PeDetails* details = nullptr;
  mutable std::optional<PeDetails> read_details{};
  // What the small families look at in a program, made on first use.
  mutable std::optional<StubProbe> stub_probe{};
};

// The program's stub probe, read once. Only for a file with an image.
const StubProbe& stub_probe_of(const FamilyFile& file);

struct FamilyReader {
  std::string_view name;
  // The identification evidence when the file is of this family, nothing
  // when it is not.
  std::optional<Evidence> (*probe)(const FamilyFile& file);
  // Fills the report; `found` is what the probe answered. A failure becomes
  // the note "{shown_as} data could not be fully read". A row without it is
  // a stop: when its probe answers, identification ends with no family.
  Expected<void, std::string> (*analyse)(const FamilyFile& file, const Evidence& found,
                                         Report& report) = nullptr;
  // One payload handed to `sink` as it is decoded, answering its size.
  Expected<uint64_t, std::string> (*extract_to)(const FamilyFile& file, std::string_view payload_id,
                                                uint64_t limit, ByteSink& sink) = nullptr;
  // Several payloads handed out in one pass (payload i is ids[i]), each
  // solid stream decoded once; families without it are asked once per payload.
  void (*extract_many)(const FamilyFile& file, std::span<const std::string> ids, uint64_t limit,
                       ByteSinkBatch& batch) = nullptr;
  // The class of file the family reads: identification asks the rows of the
  // file's class in order.
  FileClass input = FileClass::Mz;
  // What the failure note calls the family, when not its name.
  std::string_view shown_as = {};
  // Payload ids that begin with this are the family's whatever the file is:
  // they are handed to it before the file is opened, with an empty source
  // (such a family reads by path), and it is given no other ids.
  std::string_view id_prefix = {};
};

// Every family, in identification order: WiX Burn, NSIS, Inno Setup, the
// small families of programs, then the readers of compound files, ZIP
// packages and 7z archives.
const std::vector<FamilyReader>& reader_registry();

struct IdentifiedFamily {
  const FamilyReader* family = nullptr;
  Evidence evidence;
};

// The first row of the file's class whose probe answers; none when no row
// does or a stop answers first.
std::optional<IdentifiedFamily> identify_family(const std::vector<FamilyReader>& registry,
                                                const FamilyFile& file);

// The analysis walk: the family identify_family finds analyses the file (a
// failure becomes the note "{} data could not be fully read"). Answers
// whether a family answered.
bool analyse_with_family(const std::vector<FamilyReader>& registry, const FamilyFile& file,
                         Report& report);

// One payload of the file (never more than `limit` bytes) handed to `sink` as
// it is decoded, answering its size, or an error sentence shown as it stands
// (the sink's own when it refused). Ids a row claims by prefix go to that row;
// others to the family that identification finds for the file.
Expected<uint64_t, std::string> extract_payload_to(const std::string& path,
                                                   std::string_view payload_id, uint64_t limit,
                                                   ByteSink& sink);
Expected<uint64_t, std::string> extract_payload_to(const std::string& path,
                                                   std::string_view payload_id, uint64_t limit,
                                                   ByteSink& sink,
                                                   const std::vector<FamilyReader>& registry);

// Several payloads of one file (payload i is ids[i], never more than `limit`
// bytes each), handed to the batch as they are decoded, in the order the file
// stores them: the file is opened and its family found once, and a family
// that can decodes each solid stream once for them all. Every payload is
// opened once and closed with its size or the sentence extract_payload_to
// would give.
void extract_payloads_to(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                         ByteSinkBatch& batch);
void extract_payloads_to(const std::string& path, std::span<const std::string> ids, uint64_t limit,
                         ByteSinkBatch& batch, const std::vector<FamilyReader>& registry);

// The bytes of one payload, for callers that need them in memory.
Expected<Bytes, std::string> extract_payload(const std::string& path, std::string_view payload_id,
                                             uint64_t limit);
Expected<Bytes, std::string> extract_payload(const std::string& path, std::string_view payload_id,
                                             uint64_t limit,
                                             const std::vector<FamilyReader>& registry);

}  // namespace tarnsight
