// The worker's job decoder, and the reply decoders of the desktop side: the
// quick read of a report or table reply must answer only what the strict read
// gives.
#include <string_view>
#include <variant>

#include "engine/job.h"
#include "engine/reply.h"
#include "model/report_json.h"

namespace {

template <class T, class Scan, class FromValue>
void check_quick_read(std::string_view text, Scan scan, FromValue from_value) {
  const auto quick = tarnsight::scan_ok_reply<T>(text, scan);
  if (!quick) return;
  auto reply = tarnsight::decode_engine_reply(text);
  auto* ok = reply ? std::get_if<tarnsight::ReplyOk>(&*reply) : nullptr;
  if (!ok || ok->repeated_key) __builtin_trap();
  auto strict = from_value(std::move(ok->value));
  if (!strict || !(*strict == *quick)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto job = tarnsight::decode_job(text);
  if (job) {
    std::string again;
    tarnsight::serialize_job(*job, again);
  }
  (void)tarnsight::decode_engine_reply(text);
  check_quick_read<tarnsight::Report>(text, tarnsight::report_scan, [](nlohmann::json&& v) {
    return tarnsight::report_from_value(std::move(v));
  });
  check_quick_read<tarnsight::Table>(text, tarnsight::table_scan, [](nlohmann::json&& v) {
    return tarnsight::table_from_value(std::move(v));
  });
  return 0;
}
