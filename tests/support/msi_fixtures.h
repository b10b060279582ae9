// Paths of the MSI fixtures that msi_fixtures builds, and of the corpus.
#pragma once

#include <filesystem>
#include <string>

namespace tarnsight::testing {

inline std::string msi_fixture(const std::string& name) {
  return (std::filesystem::path(TARNSIGHT_FIXTURES_OUT) / "msi" / name).string();
}

inline std::string corpus_file(const std::string& name) {
  return (std::filesystem::path(TARNSIGHT_CORPUS) / name).string();
}

}  // namespace tarnsight::testing
