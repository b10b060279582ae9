// The command surface: the table of the commands the page may call, the
// dispatcher that decodes a call's arguments and answers it inline or from
// the blocking pool, and what a call carries in and out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/blocking_pool.h"
#include "app/engine_runner.h"
#include "platform/desktop_services.h"

namespace tarnsight {

// One answer: JSON text, raw bytes, or one error sentence.
struct Answer {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  std::string text;  // JSON text or the error sentence
  std::vector<uint8_t> bytes;

  static Answer json(std::string t) { return {Kind::json, std::move(t), {}}; }
  static Answer raw(std::vector<uint8_t> b) { return {Kind::bytes, {}, std::move(b)}; }
  static Answer error(std::string t) { return {Kind::error, std::move(t), {}}; }
};

// Takes the call's answer exactly once, from any thread.
using Reply = std::function<void(Answer)>;

// A page's channel for streamed rows.
class RowChannel {
 public:
  virtual ~RowChannel() = default;
  // Queues one message; false when it cannot be delivered (it is dropped).
  virtual bool send(const std::string& json) = 0;
  // Blocks until every message sent so far was delivered or dropped.
  virtual void flush() = 0;
};

struct Caller {
  std::string window = "main";  // the calling window's label
  uint64_t call = 0;            // the caller's own number for the call, if any
  // Turns an `onRow` reference ("__CHANNEL__:7") into the calling page's channel.
  std::function<std::shared_ptr<RowChannel>(const std::string& reference)> open_channel;
};

struct CommandCall {
  std::string name;
  std::string payload;  // JSON text, or raw bytes when `bytes_payload`
  bool bytes_payload = false;
  Caller caller;
};

struct AppContext;

// Test-only paths; the product passes none.
class TestHooks {
 public:
  virtual ~TestHooks() = default;
  // A command the table does not hold; false when the hooks do not know it either.
  virtual bool invoke(AppContext& ctx, const CommandCall& call, const Reply& reply) = 0;
  // Whether this pool command's work should fail internally.
  virtual bool panics(std::string_view command) const = 0;
  // The dialog answer that `inTest` stands for.
  virtual bool honours_test_answers() const = 0;
};

struct AppContext {
  AppState& state;
  BlockingPool& pool;
  platform::Dialogs& dialogs;
  platform::EventSink& events;
  platform::AppControl& control;
  RunOptions run;
  TestHooks* hooks = nullptr;
};

// Answers the call if its name is in the table (inline commands before it
// returns, pool commands later from a pool thread) and tells whether it was.
bool invoke_handler(AppContext& ctx, CommandCall call, Reply reply);

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

// The table's command names, in table order.
std::vector<std::string_view> command_names();

}  // namespace tarnsight
