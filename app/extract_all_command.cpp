#include "app/extract_all_command.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "app/file_names.h"
#include "model/json_read.h"
#include "model/json_write.h"
#include "model/report_json.h"
#include "base/utf8.h"

namespace tarnsight {

namespace {

constexpr unsigned kMaxFolderNumber = 999;

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void LastExtracted::set(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

std::optional<std::filesystem::path> LastExtracted::get() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

std::string extract_folder_base_name(std::string_view package_path) {
  const std::string safe = safe_file_name(package_path);
  std::string stem = safe;
  const size_t dot = safe.rfind('.');
  if (dot != std::string::npos && dot != 0 && safe.size() - dot - 1 <= 4) {
    stem = safe.substr(0, dot);
    const size_t end = stem.find_last_not_of(". ");
    stem.resize(end == std::string::npos ? 0 : end + 1);
  }
  if (stem.empty()) stem = "package";
  return stem + " files";
}

Expected<std::vector<SkippedFiles>, std::string> skipped_files_list_from_value(
    const nlohmann::json& v) {
  if (!v.is_array()) return unexpected(json_invalid_type(v, "a sequence"));
  std::vector<SkippedFiles> out;
  for (const auto& e : v) {
    auto one = skipped_files_from_value(e);
    if (!one) return unexpected(std::move(one).error());
    out.push_back(std::move(*one));
  }
  return out;
}

Expected<Extracted, std::string> extracted_from_value(nlohmann::json&& v) {
  static constexpr std::string_view kKeys[] = {"folder", "listed",  "written",
                                               "bytes",  "renamed", "skipped"};
  const nlohmann::json* m[6] = {};
  if (v.is_object()) {
    for (size_t i = 0; i < 6; ++i) {
      auto it = v.find(std::string(kKeys[i]));
      if (it == v.end()) return unexpected(json_missing_field(kKeys[i]));
      m[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() < 6)
      return unexpected(json_invalid_length(v.size(), "struct Extracted with 6 elements"));
    if (v.size() > 6) return unexpected(json_invalid_length(v.size(), "fewer elements in array"));
    for (size_t i = 0; i < 6; ++i) m[i] = &v[i];
  } else {
    return unexpected(json_invalid_type(v, "struct Extracted"));
  }
  Extracted e;
  JsonReadStatus st = json_read_str(*m[0], e.folder);
  if (st) st = json_read_u64(*m[1], e.listed);
  if (st) st = json_read_u64(*m[2], e.written);
  if (st) st = json_read_u64(*m[3], e.bytes);
  if (st) st = json_read_u64(*m[4], e.renamed);
  if (!st) return unexpected(std::move(st).error());
  auto skipped = skipped_files_list_from_value(*m[5]);
  if (!skipped) return unexpected(std::move(skipped).error());
  e.skipped = std::move(*skipped);
  return e;
}

std::string write_extracted_json(const Extracted& e) {
  std::string out;
  out.reserve(128);
  JsonObjectWriter w(out);
  w.open();
  json_field_str(w, "folder", e.folder);
  json_field_u64(w, "listed", e.listed);
  json_field_u64(w, "written", e.written);
  json_field_u64(w, "bytes", e.bytes);
  json_field_u64(w, "renamed", e.renamed);
  w.key("skipped");
  out.push_back('[');
  for (size_t i = 0; i < e.skipped.size(); ++i) {
    if (i) out.push_back(',');
    JsonObjectWriter s(out);
    s.open();
    json_field_str(s, "reason", e.skipped[i].reason);
    json_field_u64(s, "count", e.skipped[i].count);
    s.key("examples");
    json_write_texts(out, e.skipped[i].examples);
    s.close();
  }
  out.push_back(']');
  w.close();
  return out;
}

Expected<Extracted, std::string> run_extract_all_job(const Job& job, const RunOptions& options) {
  return run_job_as<Extracted>(job, extracted_from_value, options);
}

Expected<std::optional<Extracted>, std::string> extract_all_files_blocking(
    const std::string& path, const std::optional<std::vector<std::string>>& transforms,
    const FolderPicker& pick_folder, LastExtracted& last, const RunOptions& options) {
  return run_guarded([&]() -> Expected<std::optional<Extracted>, std::string> {
    const std::optional<std::filesystem::path> chosen = pick_folder(kExtractAllTitle);
    if (!chosen) return std::optional<Extracted>();
    if (!is_folder(*chosen)) return unexpected(fmt::format("{}: not a folder", chosen->string()));
    const std::string base = extract_folder_base_name(path);
    std::optional<std::filesystem::path> out;
    for (unsigned n = 1; n <= kMaxFolderNumber && !out; ++n) {
      out = unique_folder_candidate(*chosen, base, n);
    }
    if (!out) {
      return unexpected(fmt::format("{} already holds 999 folders named '{}'. Pick another folder.",
                                    chosen->string(), base));
    }
    const Job job = job::ExtractAll{path, utf8_lossy(out->string()),
                                    transforms.value_or(std::vector<std::string>{})};
    auto extracted = run_extract_all_job(job, options);
    if (!extracted) return unexpected(std::move(extracted).error());
    last.set(*out);
    return std::optional<Extracted>(std::move(*extracted));
  });
}

CommandAnswer extract_all_files(const std::string& path,
                                const std::optional<std::vector<std::string>>& transforms,
                                const FolderPicker& pick_folder, LastExtracted& last,
                                const RunOptions& options) {
  auto answer = extract_all_files_blocking(path, transforms, pick_folder, last, options);
  if (!answer) return unexpected(std::move(answer).error());
  if (!*answer) return std::string("null");
  return write_extracted_json(**answer);
}

}  // namespace tarnsight
