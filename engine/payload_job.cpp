/*
 * Extracts an embedded payload into a file and, for the "payload" job, scans that file as if it
 * were an installer of its own. Both jobs pass through `write_payload`, which ties an extractor to
 * a file sink and settles which error is reported. The payload job first creates the work folder,
 * then writes the file under a name derived from the path, the id and the payload name, and scans
 * it only after the sink has completed it. The extractor is a parameter, with overloads that
 * supply the default one.
 */
#include "engine/payload_job.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file.h"
#include "base/name_cut.h"
#include "base/text.h"
#include "base/unicode_class.h"
#include "base/utf8.h"
#include "engine/deploy.h"
#include "engine/payload_output.h"
#include "engine/registry.h"
#include "engine/scan.h"
#include "model/report_json.h"
#include "platform/private_temp.h"

namespace tarnsight {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view text) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT sets `c` below 0 for malformed UTF-8, which counts as content. Empty text never
    // enters the loop and is blank.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

bool keeps(UChar32 c) {
  // Path separators are not on the list, so a payload name cannot add folders to the work path.
  if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_') return true;
  return is_unicode_letter_or_number(static_cast<char32_t>(c));
}

// Creates the missing folders of `dir`; inside the private temporary folder
// they are private too.
Expected<void, std::string> make_work_dir(const fs::path& dir) {
  const fs::path base = platform::private_temp_folder_path();
  if (!platform::path_is_within(dir, base)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return unexpected(os_error_text(ec.value()));
    return {};
  }
  // The base has to exist before the loop, which creates only the folders below it.
  if (auto made = platform::private_temp_folder(); !made) return unexpected(made.error());
  fs::path at = base;
  // With a base of /t/p and a `dir` of /t/p/a/b this leaves "a/b", and the loop makes /t/p/a, then
  // /t/p/a/b. Going one by one lets mkdir request mode 0700 for each new folder.
  const fs::path rest = dir.lexically_normal().lexically_relative(base.lexically_normal());
  for (const fs::path& part : rest) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return unexpected(os_error_text(errno));
    }
  }
  // The loop accepts EEXIST so that a later job can use the same folder, but that error also comes
  // up when the name belongs to a file. This check tells the two apart.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(os_error_text(ENOTDIR));
  return {};
}

}  // namespace

std::pair<std::string, std::string> payload_base_name(std::string_view payload_name) {
  size_t cut = std::string_view::npos;
  for (std::string_view sep :
       {std::string_view(" \xC2\xB7 "), std::string_view(" (supporting file of '")}) {
    // npos is the largest size_t, so a separator that is missing never wins the minimum.
    // "setup.exe · x64" splits into "setup.exe" and " · x64".
    cut = std::min(cut, payload_name.find(sep));
  }
  if (cut == std::string_view::npos) return {std::string(payload_name), {}};
  return {std::string(payload_name.substr(0, cut)), std::string(payload_name.substr(cut))};
}

std::string payload_file_name(std::string_view payload_name) {
  const std::string base = payload_base_name(payload_name).first;
  const size_t slash = base.find_last_of("\\/");
  std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  // "bin\tool.exe · x64" gives "tool.exe". For "bin/" nothing follows the slash, so the whole name
  // is returned, including any suffix the base had lost.
  if (name.empty() || blank(name)) return std::string(payload_name);
  return name;
}

std::string payload_safe_name(std::string_view name) {
  std::string out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(name.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(name.data(), i, n, c);
    if (c >= 0 && keeps(c)) {
      out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else {
      // Malformed bytes land here as well as unwanted characters: "a/b:c.exe" becomes "a_b_c.exe".
      out.push_back('_');
    }
  }
  // "_" is not white space, so a name made only of replaced characters is kept; just an empty or
  // all-blank one takes the fallback.
  if (blank(out)) return "payload.bin";
  return out;
}

uint64_t payload_hash(std::string_view path, std::string_view payload_id) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    // The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
    h *= 0x100000001B3ull;
  };
  for (char c : path) mix(static_cast<uint8_t>(c));
  // Marks where the path ends; without it, path "ab" with id "c" would hash the same as path "a"
  // with id "bc".
  mix(0);
  for (char c : payload_id) mix(static_cast<uint8_t>(c));
  return h;
}

std::string payload_work_file_name(std::string_view path, std::string_view payload_id,
                                   std::string_view payload_name) {
  // 16 hex digits and a dash make 17 bytes, leaving 238 for the name. The same three inputs give
  // the same file name, so a repeated job replaces its earlier file.
  const std::string prefix = fmt::format("{:016x}-", payload_hash(path, payload_id));
  return prefix +
         truncate_bytes_keeping_extension(payload_safe_name(payload_file_name(payload_name)),
                                          kWorkFileNameBytes - prefix.size());
}

namespace {
Expected<uint64_t, std::string> default_extract(const std::string& path, std::string_view id,
                                                uint64_t limit, ByteSink& sink) {
  return extract_payload_to(path, id, limit, sink);
}

// The extractor's answer once the file is complete: the sink's sentence when
// it refused, the file removed when anything failed.
Expected<uint64_t, std::string> write_payload(const PayloadExtractor& extract,
                                              const std::string& path, std::string_view id,
                                              PayloadFileSink& sink) {
  auto got = extract(path, id, kPayloadReadLimit, sink);
  // The sink's failure is looked at even when the extractor reports success, and it takes
  // precedence over the extractor's error because it names the actual cause, such as a full drive.
  if (!got || !sink.failure().empty()) {
    sink.discard();
    if (!sink.failure().empty()) return unexpected(sink.failure());
    return unexpected(std::move(got).error());
  }
  // The file gets its final name only in `finish`, so that can still fail after all bytes were
  // written.
  if (!sink.finish()) return unexpected(sink.failure());
  return sink.written();
}
}  // namespace

Expected<PayloadReport, std::string> payload_job_answer(const job::Payload& j) {
  return payload_job_answer(j, default_extract);
}

JobOutcome run_payload_job(const job::Payload& j) { return run_payload_job(j, default_extract); }

JobOutcome run_payload_job(const job::Payload& j, const PayloadExtractor& extract) {
  auto answer = payload_job_answer(j, extract);
  if (!answer) return unexpected(std::move(answer).error());
  return payload_report_to_value(*answer);
}

JobOutcome run_extract_to(const job::ExtractTo& j) { return run_extract_to(j, default_extract); }

JobOutcome run_extract_to(const job::ExtractTo& j, const PayloadExtractor& extract) {
  PayloadFileSink sink(j.out, PayloadFileSink::Mode::UserFile);
  auto written = write_payload(extract, j.path, j.payload_id, sink);
  if (!written) return unexpected(written.error());
  return nlohmann::json(*written);
}

Expected<PayloadReport, std::string> payload_job_answer(const job::Payload& j,
                                                        const PayloadExtractor& extract) {
  const fs::path dir = j.work_dir;
  // Has to come before the sink is used, because the sink opens the destination folder and does
  // not create it.
  if (auto made = make_work_dir(dir); !made) return unexpected(made.error());

  const auto [base, suffix] = payload_base_name(j.payload_name);
  const std::string name = payload_file_name(j.payload_name);
  const fs::path work_file = dir / payload_work_file_name(j.path, j.payload_id, j.payload_name);
  {
    // The inner scope ends the sink's life, and with it its hold on the folder, before the scan
    // opens the finished file.
    PayloadFileSink sink(work_file.string(), PayloadFileSink::Mode::PrivateFile);
    if (auto written = write_payload(extract, j.path, j.payload_id, sink); !written) {
      return unexpected(written.error());
    }
  }

  const std::string outer =
      j.display_name ? *j.display_name : utf8_lossy(fs::path(j.path).filename().native());
  // When `payload_file_name` fell back to the whole payload name, the suffix is already in it, and
  // adding it again would show it twice. Otherwise "bin/a.exe · x64" is shown as "a.exe · x64".
  const std::string label = name == j.payload_name ? j.payload_name : name + suffix;
  ScanRequest request;
  request.display_name = fmt::format("{} \xE2\x86\x92 {}", outer, label);
  PayloadReport answer{analyse_file(work_file.string(), request), work_file.string()};
  // Uses the payload's own name, so the commands don't show the hash prefix of the work file.
  answer.report.commands = silent_commands(answer.report, name);
  return answer;
}

}  // namespace tarnsight
