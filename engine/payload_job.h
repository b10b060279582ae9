// The "payload" job: an embedded payload written to the payload work folder
// under a stable name and analysed there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_sink.h"
#include "base/source.h"
#include "engine/job.h"
#include "engine/reply.h"
#include "model/report.h"

namespace tarnsight {

// Base and display suffix of a payload name: the suffix starts at the
// earliest " · " or " (supporting file of '" (empty when neither occurs).
std::pair<std::string, std::string> payload_base_name(std::string_view payload_name);

// The part of the base after its last "\" or "/"; the whole payload name when
// that part is empty or white space.
std::string payload_file_name(std::string_view payload_name);

// One "_" for every character that is neither alphanumeric (Alphabetic, Nd,
// Nl, No) nor one of blank ( ) - . _; "payload.bin" when that leaves nothing
// but white space. Not trimmed.
std::string payload_safe_name(std::string_view name);

// FNV-1a 64 over the path bytes, one zero byte and the payload id bytes.
uint64_t payload_hash(std::string_view path, std::string_view payload_id);

// The longest file name a Linux file system takes, in bytes.
inline constexpr size_t kWorkFileNameBytes = 255;

// "{:016x}-{safe name}", the safe name cut by whole characters, keeping its
// extension, so that the whole name fits kWorkFileNameBytes.
std::string payload_work_file_name(std::string_view path, std::string_view payload_id,
                                   std::string_view payload_name);

inline constexpr uint64_t kPayloadReadLimit = 2147483647;

// How the payload handlers get a payload's bytes, handed to the sink as they
// are decoded (extract_payload_to by default).
using PayloadExtractor = std::function<Expected<uint64_t, std::string>(
    const std::string& path, std::string_view payload_id, uint64_t limit, ByteSink& sink)>;

// The "payload" job: its answer record, and that record's value form.
Expected<PayloadReport, std::string> payload_job_answer(const job::Payload& j);
Expected<PayloadReport, std::string> payload_job_answer(const job::Payload& j,
                                                        const PayloadExtractor& extract);
JobOutcome run_payload_job(const job::Payload& j);
JobOutcome run_payload_job(const job::Payload& j, const PayloadExtractor& extract);

// "extract_to": the payload's bytes into `out` (created or truncated) as they
// are decoded; the answer is the number of bytes written. A failure leaves no
// partial file.
JobOutcome run_extract_to(const job::ExtractTo& j);
JobOutcome run_extract_to(const job::ExtractTo& j, const PayloadExtractor& extract);

}  // namespace tarnsight
