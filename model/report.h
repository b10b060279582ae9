// The report: the engine's whole answer about one inspected file, and the
// records every reader fills. All records are plain values; equality is member
// by member in declaration order, and copies are deep.
//
// JSON forms of these records: model/report_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records_deploy.h"
#include "model/records_facts.h"
#include "model/records_options.h"
#include "model/records_payloads.h"
#include "model/records_tabs.h"

namespace tarnsight {

// The inspected file (or an applied transform).
struct FileFacts {
  std::string name{};
  std::optional<std::string> path{};
  uint64_t size = 0;
  bool operator==(const FileFacts&) const = default;
};

// Which installer family the file belongs to.
struct InstallerKind {
  std::string id{};  // e.g. "unknown", "msi", "nsis"
  std::string label{};
  std::optional<std::string> built_with{};
  Certainty certainty = Certainty::CantTell;
  std::vector<Evidence> evidence{};
  bool operator==(const InstallerKind&) const = default;
};

enum class SignatureStatus : uint8_t { Valid, Invalid, NotSigned, Unchecked };

// The Authenticode verdict.
struct SignatureInfo {
  SignatureStatus status = SignatureStatus::Unchecked;
  std::string status_text{};
  std::optional<std::string> signer{};
  std::optional<std::string> issuer{};
  std::optional<std::string> timestamp{};
  bool revocation_checked = false;
  std::vector<Evidence> evidence{};
  bool operator==(const SignatureInfo&) const = default;
};

struct Report {
  uint32_t schema = 1;
  FileFacts file{};
  InstallerKind kind{};
  std::vector<FileFacts> transforms{};  // applied in this order
  std::vector<Fact> facts{};
  std::optional<SignatureInfo> signature{};
  std::vector<Change> changes{};
  std::vector<Note> notes{};
  std::vector<Tab> tabs{};
  std::vector<Payload> payloads{};
  std::vector<Region> regions{};  // structure map, a tree
  std::vector<InstallCommand> commands{};
  std::optional<Deploy> deploy{};
  DeployReading deploy_reading{};  // in memory only
  bool operator==(const Report&) const = default;
};

// The "payload" job's answer: the report of a payload's copy and where the
// copy was written.
struct PayloadReport {
  Report report{};
  std::string path{};
  bool operator==(const PayloadReport&) const = default;
};

// An element of a folder-scan row's "notable" list.
struct NotableCount {
  ChangeCategory category = ChangeCategory::Other;
  uint64_t count = 0;
  bool operator==(const NotableCount&) const = default;
};

// One group of files that extracting all files did not write.
struct SkippedFiles {
  std::string reason{};
  uint64_t count = 0;
  std::vector<std::string> examples{};
  bool operator==(const SkippedFiles&) const = default;
};

// Pieces of the comparison answer.

// JSON keys "kind", "old", "new".
struct PayloadDiff {
  DiffKind kind = DiffKind::Added;
  std::optional<Payload> old_payload{};
  std::optional<Payload> new_payload{};
  bool operator==(const PayloadDiff&) const = default;
};

// A fact label whose value differs. JSON keys "label", "old", "new".
struct FactDiff {
  std::string label{};
  std::optional<std::string> old_value{};
  std::optional<std::string> new_value{};
  bool operator==(const FactDiff&) const = default;
};

// One side of a comparison.
struct ComparisonSide {
  FileFacts file{};
  InstallerKind kind{};
  std::optional<std::string> version{};
  std::vector<FileFacts> transforms{};
  bool operator==(const ComparisonSide&) const = default;
};

std::string_view signature_status_str(SignatureStatus s);
std::string_view diff_kind_str(DiffKind k);

}  // namespace tarnsight
