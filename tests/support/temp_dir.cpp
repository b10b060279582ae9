/*
 * Gives a test a folder of its own and can point the process's temporary and runtime folders
 * elsewhere for a while. Both classes undo their work on destruction. The environment belongs to
 * the whole process, so overlapping TmpdirScope values must end in reverse order.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace tarnsight::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnsight-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs a writable string; on failure path_ stays
  // empty.
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = ::getenv(name);
  // Keeps unset apart from empty, so that restore can remove a variable that did not exist before.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

TmpdirScope::TmpdirScope(const std::filesystem::path& folder, const std::filesystem::path& runtime)
    : old_tmpdir_(env("TMPDIR")), old_runtime_(env("XDG_RUNTIME_DIR")) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::create_directories(runtime, ec);
  ::setenv("TMPDIR", folder.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TmpdirScope::~TmpdirScope() {
  restore("TMPDIR", old_tmpdir_);
  restore("XDG_RUNTIME_DIR", old_runtime_);
}

std::filesystem::path private_temp_below(const std::filesystem::path& folder) {
  return folder / ("Tarnsight-" + std::to_string(::getuid()));
}

}  // namespace tarnsight::testing
