/*
 * Carries an extraction from the folder dialog to the JSON answer. The picked folder is checked,
 * numbered candidates are tried until one is unused, and a worker job runs with that path as its
 * target. Only a successful run updates the LastExtracted object the caller hands in, whose mutex
 * guards its folder. A cancelled dialog travels as an empty optional, separate from errors, until
 * it becomes JSON null.
 */
#include "app/extract_all_command.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "app/file_names.h"
#include "base/utf8.h"
#include "model/json_read.h"
#include "model/json_write.h"
#include "model/report_json.h"

namespace tarnsight {

namespace {

constexpr unsigned kMaxFolderNumber = 999;

// stat follows links, so a link to a folder is accepted as the parent.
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
  // In "setup.msi" the dot is at 5 and 9 - 5 - 1 = 3 bytes follow, so the stem is "setup";
  // "setup.package" has 7 and stays whole.
  if (dot != std::string::npos && dot != 0 && safe.size() - dot - 1 <= 4) {
    stem = safe.substr(0, dot);
    // Cutting the extension can expose a blank or dot, as in "Setup .msi", so the end is trimmed
    // again.
    const size_t end = stem.find_last_not_of(". ");
    stem.resize(end == std::string::npos ? 0 : end + 1);
  }
  if (stem.empty()) stem = "package";
  return stem + " files";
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
    // If "setup files" and "setup files (2)" exist, n = 3 yields "setup files (3)" and `!out` ends
    // the loop.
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
    // Reached only after success, so a failed run keeps the earlier folder.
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
