// The strict JSON reader.
#include <string_view>

#include "model/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = tarnsight::parse_json_text(text);
  // Rejected input also has its error message built, so the formatting of errors is exercised too.
  if (!doc) (void)doc.error().text();
  return 0;
}
