// Extracting every file of a Windows Installer package or merge module into
// one folder, laid out by install path: cabinets found and listed first, a
// free-space check, clash-free names, then each cabinet folder decompressed
// front to back. Files that can't be written are tallied by reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "families/msi/analyser.h"
#include "families/msi/cabinet_ref.h"
#include "families/msi/extract_all.h"
#include "formats/cab/cabx.h"

namespace tarnsight::msi {

// The files of one cabinet, as indices into the PackageFile list.
struct CabinetGroup {
  CabinetRef ref;
  std::vector<size_t> files;
};

// A file to take from a cabinet: its CabFile index and its PackageFile index.
struct WantedFile {
  size_t entry = 0;
  size_t file = 0;
};

// One cabinet that could be found and listed.
struct CabinetWork {
  std::string name;
  CabDirectory directory;
  std::vector<WantedFile> wanted;
  std::optional<CabinetStream> source;
};

uint64_t total_file_size(const std::vector<WantedFile>& wanted, const CabDirectory& directory);

// Skipped files counted by reason, with the first five examples of each.
class SkipTally {
 public:
  void record_skip(const std::string& reason, const std::string& example);
  // Largest count first; equal counts in the order first recorded.
  std::vector<SkippedFiles> finish() const;

 private:
  std::vector<std::string> order_;
  std::unordered_map<std::string, SkippedFiles> entries_;
};

// Where one file is written: the output folder, then `components` (folders,
// then the file's name) joined by "/".
struct OutputPath {
  std::string path;
  std::vector<std::string> components;
  bool renamed = false;
};

// The path components of an install path: drive letter as a folder, every
// piece made safe, at most 60 of them.
std::vector<std::string> target_components(std::string_view target);

// Names the files at the given ascending PackageFile indices, in that order;
// two paths are the same when their lower-cased forms are. A file for which
// no free name is found gets no entry.
std::map<size_t, OutputPath> name_output_files(const std::vector<size_t>& indices,
                                               const std::vector<PackageFile>& files,
                                               const std::string& out_folder);

// A volume's size and the bytes on it free for the caller.
struct VolumeSpace {
  uint64_t free = 0;
  uint64_t size = 0;
};

struct ExtractOptions {
  // The folder's volume; none when unknown.
  std::function<std::optional<VolumeSpace>(const std::string& folder)> volume_space;
};

// Everything after the analysis: writes the listed files into `out`.
Expected<Extracted, std::string> extract_package_files(const std::string& package_path,
                                                       const std::vector<PackageFile>& files,
                                                       const std::string& out,
                                                       const ExtractOptions& options = {});

// The volume of `folder` (statvfs).
std::optional<VolumeSpace> volume_space(const std::string& folder);

// What is kept free beside the files: the smaller of 512 MiB and a tenth of
// the volume, so that a small drive is not refused what fits on it.
uint64_t free_space_margin(const VolumeSpace& volume);

// None when the files fit beside the margin; else the sentence that says why
// nothing was written.
std::optional<std::string> free_space_refusal(uint64_t total, const VolumeSpace& volume);

}  // namespace tarnsight::msi
