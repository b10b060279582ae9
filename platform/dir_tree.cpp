#include "platform/dir_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarnsight::platform {

namespace {

// Deeper trees are left as they are: no recursion without a bound.
constexpr int kMaxDepth = 256;

void remove_empty(const std::string& folder, int depth) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (depth < kMaxDepth) {
    std::vector<std::string> subfolders;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child = folder + "/" + e->d_name;
        struct stat cs {};
        if (::lstat(child.c_str(), &cs) == 0 && S_ISDIR(cs.st_mode)) {
          subfolders.push_back(std::move(child));
        }
      }
      ::closedir(dir);
    }
    for (const std::string& sub : subfolders) remove_empty(sub, depth + 1);
  }
  ::rmdir(folder.c_str());  // fails, as it should, when anything is left
}

}  // namespace

void remove_dir_tree(const std::filesystem::path& folder) { remove_empty(folder.string(), 0); }

}  // namespace tarnsight::platform
