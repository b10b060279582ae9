/*
 * The error_code overload of remove_all keeps file system errors from throwing.
 */
#include "platform/drop_temp_file.h"

namespace tarnsight::platform {

void drop_temp_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace tarnsight::platform
