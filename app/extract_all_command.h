// Extract all files: the user picks a parent folder, a fresh folder name is
// chosen there, and an engine worker writes every file of the package into it.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine_commands.h"
#include "model/extracted.h"

namespace tarnsight {

// The folder of the last successful extraction; empty at start, never stored.
class LastExtracted {
 public:
  void set(std::filesystem::path folder);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
};

// Shows the folder dialog with the title and answers the chosen folder, or
// nothing when the user cancels.
using FolderPicker = std::function<std::optional<std::filesystem::path>(std::string_view title)>;

inline constexpr std::string_view kExtractAllTitle =
    "Extract all files into a new folder in\xE2\x80\xA6";

// "{stem} files": the package's safe file name without a short extension
// (at most four bytes after the last dot), "package" when that leaves nothing.
std::string extract_folder_base_name(std::string_view package_path);

Expected<Extracted, std::string> run_extract_all_job(const Job& job,
                                                     const RunOptions& options = {});

// The command's work, guarded: none when the user chose no folder.
Expected<std::optional<Extracted>, std::string> extract_all_files_blocking(
    const std::string& path, const std::optional<std::vector<std::string>>& transforms,
    const FolderPicker& pick_folder, LastExtracted& last, const RunOptions& options = {});

// The command's answer: "null" when no folder was chosen, else the Extracted text.
CommandAnswer extract_all_files(const std::string& path,
                                const std::optional<std::vector<std::string>>& transforms,
                                const FolderPicker& pick_folder, LastExtracted& last,
                                const RunOptions& options = {});

}  // namespace tarnsight
