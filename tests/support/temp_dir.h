// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnsight::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The process's temporary folder (TMPDIR) set to `folder` while the value
// lives, so that work copies and work folders stay inside one test's folder;
// the session's runtime folder (XDG_RUNTIME_DIR) is pointed at `runtime`,
// which nothing may use for them.
class TmpdirScope {
 public:
  TmpdirScope(const std::filesystem::path& folder, const std::filesystem::path& runtime);
  ~TmpdirScope();
  TmpdirScope(const TmpdirScope&) = delete;
  TmpdirScope& operator=(const TmpdirScope&) = delete;

 private:
  std::optional<std::string> old_tmpdir_;
  std::optional<std::string> old_runtime_;
};

// Tarnsight's private temporary folder below `folder`: Tarnsight-{uid}.
std::filesystem::path private_temp_below(const std::filesystem::path& folder);

}  // namespace tarnsight::testing
