// Finding the cabinet a Media row names: a stream of the package's root
// storage (names decoded from the Windows Installer stream-name compression)
// or a cabinet file next to the package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "families/msi/cabinet_ref.h"
#include "formats/cab/cabx.h"
#include "formats/cfb/cfb.h"

namespace tarnsight::msi {

// One stream of the package's root storage.
struct DecodedStream {
  std::string name;     // after stream-name decoding
  std::u16string path;  // the raw name, by which it is opened
};

// The raw name with its compressed characters expanded.
std::string decode_stream_name(std::u16string_view raw);

// The root storage's streams in directory-tree order, database tables left
// out.
Expected<std::vector<DecodedStream>, std::string> list_package_streams(const CompoundFile& file);

// The path of a file called `name` in the package's folder; refuses a name that
// is not a plain file name.
Expected<std::string, std::string> sibling_file_path(std::string_view package_path,
                                                     std::string_view name);

// The cabinet `cabinet` names, opened for reading, or the sentence that tells
// why the files in it can't be read.
Expected<CabinetStream, std::string> locate_cabinets(const std::string& package_path,
                                                     const CabinetRef& cabinet);

}  // namespace tarnsight::msi
