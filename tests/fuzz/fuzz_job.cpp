// The worker's job decoder, and the reply decoder of the desktop side.
#include <string_view>

#include "engine/job.h"
#include "engine/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto job = tarnsight::decode_job(text);
  if (job) {
    std::string again;
    tarnsight::serialize_job(*job, again);
  }
  (void)tarnsight::decode_engine_reply(text);
  return 0;
}
