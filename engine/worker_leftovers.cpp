#include "engine/worker_leftovers.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include "engine/nested.h"
#include "platform/folder_file.h"

namespace tarnsight {

namespace {

namespace fs = std::filesystem;

// An extracted package is laid out below its folder at most this deep: the
// drive letter, then the install path's components.
constexpr int kExtractAllDepth = 64;

std::string folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

void remove_what_the_worker_left(const Job& job, int64_t pid) {
  std::visit(
      [pid](const auto& j) {
        using T = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<T, job::ScanFile>) {
          remove_nested_work_of(pid);
        } else if constexpr (std::is_same_v<T, job::Payload>) {
          platform::remove_temporary_files_of(j.work_dir, pid, 0);
        } else if constexpr (std::is_same_v<T, job::ExtractTo>) {
          // Beside the file, or beside the file its link names.
          platform::remove_temporary_files_of(folder_of(j.out), pid, 0);
          if (char* resolved = ::realpath(j.out.c_str(), nullptr)) {
            platform::remove_temporary_files_of(folder_of(resolved), pid, 0);
            std::free(resolved);
          }
        } else if constexpr (std::is_same_v<T, job::ExtractAll>) {
          platform::remove_temporary_files_of(j.out, pid, kExtractAllDepth);
        }
      },
      job);
}

}  // namespace tarnsight
