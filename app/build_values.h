// The values fixed when the program is built.
#pragma once

#include <string>

namespace tarnsight {

struct BuildValues {
  std::string version;  // "1.0.0"
  std::string commit;   // 10 lower-case hexadecimal digits
  std::string date;     // YYYY-MM-DD, UTC
};

const BuildValues& build_values();

inline constexpr const char* kArchitecture = "x86_64";

}  // namespace tarnsight
