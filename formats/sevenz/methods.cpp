/*
 * Turns the method ids of 7z coders into readable text and looks for a path ending among an
 * archive's files. An id is looked up in a fixed table, the names of a folder's coders are joined
 * into one text, and equal texts are then reported once for the whole archive. The path search
 * stands apart and uses only the file names.
 */
#include <algorithm>
#include <array>
#include <unordered_set>

#include "formats/sevenz/archive.h"

namespace tarnsight {

namespace {

struct MethodName {
  std::array<uint8_t, 4> id;
  size_t length;
  const char* name;
};

constexpr MethodName kMethods[] = {
    {{0x00}, 1, "Copy"},
    {{0x03}, 1, "Delta"},
    {{0x0A}, 1, "ARM64"},
    {{0x21}, 1, "LZMA2"},
    {{0x03, 0x01, 0x01}, 3, "LZMA"},
    {{0x03, 0x04, 0x01}, 3, "PPMD"},
    {{0x04, 0x01, 0x08}, 3, "Deflate"},
    {{0x04, 0x01, 0x09}, 3, "Deflate64"},
    {{0x04, 0x02, 0x02}, 3, "BZip2"},
    {{0x03, 0x03, 0x01, 0x03}, 4, "BCJ"},
    {{0x03, 0x03, 0x01, 0x1B}, 4, "BCJ2"},
    {{0x03, 0x03, 0x02, 0x05}, 4, "PPC"},
    {{0x03, 0x03, 0x04, 0x01}, 4, "IA64"},
    {{0x03, 0x03, 0x05, 0x01}, 4, "ARM"},
    {{0x03, 0x03, 0x07, 0x01}, 4, "ARMT"},
    {{0x03, 0x03, 0x08, 0x05}, 4, "SPARC"},
    {{0x06, 0xF1, 0x07, 0x01}, 4, "7zAES"},
};

}  // namespace

std::string seven_z_method_name(std::span<const uint8_t> method_id) {
  for (const MethodName& m : kMethods) {
    // The length must match too, since shorter ids are padded with zeros in the table. It also
    // keeps the comparison within the four bytes of m.id.
    if (m.length == method_id.size() &&
        std::equal(method_id.begin(), method_id.end(), m.id.begin())) {
      return m.name;
    }
  }
  return "unknown";
}

std::string seven_z_method_list(const std::vector<SevenZipCoder>& coders) {
  std::string text;
  // Names come out in reverse of the stored order: coders BCJ, LZMA give "LZMA BCJ".
  for (auto it = coders.rbegin(); it != coders.rend(); ++it) {
    if (!text.empty()) text += ' ';
    text += seven_z_method_name(it->method_id);
  }
  return text;
}

std::vector<std::string> distinct_folder_methods(const std::vector<SevenZipFolder>& folders) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const SevenZipFolder& folder : folders) {
    std::string text = seven_z_method_list(folder.coders);
    // The set takes its own copy, so text can still be moved into the result, which keeps the
    // order of first appearance.
    if (seen.insert(text).second) texts.push_back(std::move(text));
  }
  return texts;
}

// The suffix must already be in lower case with backslashes, because only the file name is
// converted: "Bin/App.EXE" is compared as "bin\app.exe".
bool archive_has_path_suffix(const SevenZipArchive& archive, std::string_view suffix) {
  for (const SevenZipFile& file : archive.files) {
    std::string name = file.name;
    for (char& ch : name) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (ch == '/') ch = '\\';
    }
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace tarnsight
