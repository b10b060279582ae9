// Output names of extracted files and the tally of skipped ones.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/case_fold.h"
#include "base/name_cut.h"
#include "families/msi/extract.h"
#include "families/msi/safepath.h"

namespace tarnsight::msi {

namespace {

constexpr size_t kMaxComponents = 60;
constexpr size_t kMaxExamples = 5;
// Counters 2 to 1000 follow the bare key; a name still taken after them is
// left unwritten rather than searched for without end.
constexpr uint64_t kLastCounter = 1000;
constexpr size_t kMaxKeyUnits = 30;
constexpr size_t kMaxStemUnits = 200;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The key part of a renamed file's name: the key, then " N" from the second
// attempt on. The key is cut to leave room for the counter, so every attempt
// gives a different text.
std::string key_part(const std::string& key, uint64_t attempt) {
  // The first attempt carries the key alone, and attempt 2 appends " 2".
  const std::string counter = attempt == 1 ? std::string() : fmt::format(" {}", attempt);
  std::string whole = safe_path_component(key + counter);
  if (utf16_units_of(whole) <= kMaxKeyUnits) return whole;
  // Only the key is cut, never the counter. With a 40-unit key at attempt 12, " 12" takes 3 units,
  // so the key gets a limit of 27 and the two together stay within 30.
  return truncate_keeping_extension(safe_path_component(key),
                                    kMaxKeyUnits - utf16_units_of(counter)) +
         counter;
}

// "<stem> [<key part>]<ext>" for one attempt, built from the file's own name.
// The stem gives way when the whole is too long, so the bracketed part that
// tells attempts apart always stays.
std::string renamed_candidate(const std::string& name, const std::string& key, uint64_t attempt) {
  const size_t dot = name.rfind('.');
  std::string stem = name;
  std::string ext;
  // A dot at position 0 does not start an extension: ".config" is all stem, while "a.tar.gz"
  // splits into "a.tar" and ".gz".
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::string tag = fmt::format(" [{}]", key_part(key, attempt));
  const std::string short_stem = truncate_keeping_extension(stem, kMaxStemUnits);
  std::string whole = short_stem + tag + ext;
  if (fits_component(whole)) return safe_path_component(whole);
  // An extension too long to fit even beside the tag can't be kept whole. It then joins the part
  // that may be cut, and the tag goes last.
  if (!fits_component(tag + ext))
    return safe_path_component(cut_keeping_tail(short_stem + ext, tag));
  return safe_path_component(cut_keeping_tail(short_stem, tag + ext));
}

}  // namespace

// Sums the sizes listed in the cabinet directory, so nothing needs decompressing first. Each entry
// must be a valid index into directory.files.
uint64_t total_file_size(const std::vector<WantedFile>& wanted, const CabDirectory& directory) {
  uint64_t total = 0;
  for (const auto& w : wanted) total += directory.files[w.entry].size;
  return total;
}

// A reason enters order_ and entries_ together, which is what lets finish() look up each ordered
// reason without a miss. The count keeps rising after the examples are full.
void SkipTally::record_skip(const std::string& reason, const std::string& example) {
  auto [it, added] = entries_.try_emplace(reason);
  if (added) {
    order_.push_back(reason);
    it->second.reason = reason;
  }
  it->second.count += 1;
  if (it->second.examples.size() < kMaxExamples) it->second.examples.push_back(example);
}

std::vector<SkippedFiles> SkipTally::finish() const {
  std::vector<SkippedFiles> out;
  out.reserve(order_.size());
  for (const auto& reason : order_) out.push_back(entries_.at(reason));
  // The sort must be stable, since out is still in first-recorded order here and ties have to keep
  // it.
  std::stable_sort(out.begin(), out.end(),
                   [](const SkippedFiles& a, const SkippedFiles& b) { return a.count > b.count; });
  return out;
}

std::vector<std::string> target_components(std::string_view target) {
  std::vector<std::string> out;
  bool first = true;
  size_t start = 0;
  // The test is <= so that the piece after the last separator is visited too; for an empty target
  // or a trailing separator that piece is empty and gets dropped.
  while (start <= target.size()) {
    size_t end = target.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view piece = target.substr(start, end - start);
    // Only the very first piece can be a drive: "c:\app\a.txt" starts with the folder "C", but in
    // "\c:\a.txt" the empty piece before the separator has already used up that chance.
    if (first && piece.size() == 2 && is_ascii_letter(piece[0]) && piece[1] == ':') {
      char letter = piece[0];
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
      out.emplace_back(1, letter);
    } else if (!piece.empty() && piece != ".") {
      out.push_back(safe_path_component(piece));
    }
    first = false;
    start = end + 1;
  }
  if (out.empty()) out.emplace_back("_");
  // With 61 components, the first 58 stay, "_deeper" replaces the next two and the file name comes
  // last, making 60. The name is moved out first because resize would discard it.
  if (out.size() > kMaxComponents) {
    std::string last = std::move(out.back());
    out.resize(kMaxComponents - 2);
    out.emplace_back("_deeper");
    out.push_back(std::move(last));
  }
  return out;
}

std::map<size_t, OutputPath> name_output_files(const std::vector<size_t>& indices,
                                               const std::vector<PackageFile>& files,
                                               const std::string& out_folder) {
  std::vector<std::vector<std::string>> components;
  components.reserve(indices.size());
  std::unordered_set<std::string> taken_names;
  // All folder prefixes are reserved before any file is named, so a file can't take a path another
  // file needs as a folder. Given "C:\app" and "C:\app\x.txt", the prefixes "c" and "c\app" are
  // taken, and the first file has to be renamed.
  for (size_t index : indices) {
    components.push_back(target_components(files[index].target));
    std::string prefix;
    const auto& c = components.back();
    for (size_t k = 0; k + 1 < c.size(); ++k) {
      if (k) prefix += '\\';
      prefix += unicode_lower(c[k]);
      taken_names.insert(prefix);
    }
  }

  std::map<size_t, OutputPath> out;
  for (size_t i = 0; i < indices.size(); ++i) {
    std::vector<std::string>& c = components[i];
    const std::string& key = files[indices[i]].key;
    const std::string name = c.back();
    std::string folder_key;
    for (size_t k = 0; k + 1 < c.size(); ++k) folder_key += unicode_lower(c[k]) + '\\';

    std::string candidate = name;
    bool renamed = false;
    bool named = false;
    // Attempt 1 tries the file's own name. On a clash, attempt N prepares the candidate that the
    // next pass tries, so counter 1000 is still tested, at attempt 1001, before the loop gives up.
    for (uint64_t attempt = 1;; ++attempt) {
      if (taken_names.insert(folder_key + unicode_lower(candidate)).second) {
        named = true;
        break;
      }
      if (attempt > kLastCounter) break;
      candidate = renamed_candidate(name, key, attempt);
      renamed = true;
    }
    if (!named) continue;
    c.back() = std::move(candidate);
    OutputPath path;
    path.path = out_folder;
    for (const auto& part : c) path.path += "/" + part;
    path.components = std::move(c);
    path.renamed = renamed;
    out.emplace(indices[i], std::move(path));
  }
  return out;
}

}  // namespace tarnsight::msi
