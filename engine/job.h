// The job an engine worker receives: one request, tagged by "op", in eight
// variants; its JSON text form in both directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace tarnsight {

namespace job {

struct Inspect {
  std::string path;
  std::vector<std::string> transforms;
  bool operator==(const Inspect&) const = default;
};

struct Payload {
  std::string path;
  std::string payload_id;
  std::string payload_name;
  std::optional<std::string> display_name;
  std::string work_dir;
  bool operator==(const Payload&) const = default;
};

struct OptionsMap {
  std::string path;
  std::vector<std::string> transforms;
  bool operator==(const OptionsMap&) const = default;
};

struct ScanFile {
  std::string path;
  bool check_signature = true;
  bool operator==(const ScanFile&) const = default;
};

struct Table {
  std::string path;
  std::string table;
  uint64_t max_rows = 0;
  std::vector<std::string> transforms;
  bool operator==(const Table&) const = default;
};

struct TransformEdits {
  std::string msi;
  std::string mst;
  bool operator==(const TransformEdits&) const = default;
};

struct ExtractTo {
  std::string path;
  std::string payload_id;
  std::string out;
  bool operator==(const ExtractTo&) const = default;
};

struct ExtractAll {
  std::string path;
  std::string out;
  std::vector<std::string> transforms;
  bool operator==(const ExtractAll&) const = default;
};

}  // namespace job

// Variant index = the order of the runner's time limits.
using Job = std::variant<job::Inspect, job::Payload, job::OptionsMap, job::ScanFile, job::Table,
                         job::TransformEdits, job::ExtractTo, job::ExtractAll>;

// The "op" text of a job's variant.
std::string_view job_tag(const Job& j);

// The file the job is about: `path`, or `msi` for transform edits.
const std::string& job_subject(const Job& j);

// Appends the compact JSON text: "op" first, then every member in declaration
// order, no white space.
void serialize_job(const Job& j, std::string& out);

// Reads one job from the worker's whole standard input; the error is the
// reader's one-line description with its line and column.
Expected<Job, std::string> decode_job(std::string_view text);

}  // namespace tarnsight
