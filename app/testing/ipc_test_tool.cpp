#include "app/testing/ipc_test_tool.h"

#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_surface.h"
#include "app/engine_runner.h"
#include "app/testing/test_hooks.h"
#include "base/number_text.h"
#include "model/json_write.h"

namespace tarnsight {

namespace {

// Replies, rows and dialog requests may come from different threads; the lock keeps each text
// together with its newline.
std::mutex g_out_mutex;

void print_line(const std::string& text) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Step {
  // The kind decides which members count: calls use command, payload and bytes, a touch keeps its
  // path in payload, and a sleep its time in millis.
  enum class Kind { call, background, sleep, wait_entries, touch } kind;
  std::string command;
  std::string payload;
  bool bytes = false;
  long millis = 0;
};

struct Plan {
  std::vector<std::string> process_args;
  std::vector<Step> steps;
  // An entry without a value stands for a cancelled dialog, which is not the same as having no
  // entry left.
  std::deque<std::optional<std::string>> dialog_answers;
};

bool is_option(std::string_view a) {
  return a == "--ipc" || a == "--ipc-bg" || a == "--sleep" || a == "--wait-entries" ||
         a == "--touch" || a == "--dialog" || a == "--dialog-cancel";
}

std::optional<Plan> parse(int argc, char** argv) {
  Plan plan;
  int i = 0;
  // Starts at 0, so the program's own name is the first of the process arguments.
  for (; i < argc && !is_option(argv[i]); ++i) plan.process_args.emplace_back(argv[i]);
  while (i < argc) {
    const std::string_view a = argv[i];
    // The two operands are taken as they stand, even if they look like options. With too few left,
    // no branch matches and the whole parse fails.
    if ((a == "--ipc" || a == "--ipc-bg") && i + 2 < argc) {
      Step s{a == "--ipc" ? Step::Kind::call : Step::Kind::background, argv[i + 1], {}, false, 0};
      const std::string_view args = argv[i + 2];
      // The file is read now, before any step runs, so a file that an earlier step would create is
      // not yet there. One that can't be opened counts as bad usage.
      if (args.starts_with("@")) {
        std::ifstream in(std::string(args.substr(1)), std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        s.payload = text.str();
      } else if (args.starts_with("bytes:")) {
        auto bytes = hex_bytes(args.substr(6));
        if (!bytes) return std::nullopt;
        s.payload.assign(bytes->begin(), bytes->end());
        s.bytes = true;
      } else {
        s.payload = std::string(args);
      }
      plan.steps.push_back(std::move(s));
      i += 3;
    } else if (a == "--sleep" && i + 1 < argc) {
      plan.steps.push_back(
          Step{Step::Kind::sleep, {}, {}, false, std::strtol(argv[i + 1], nullptr, 10)});
      i += 2;
    } else if (a == "--wait-entries" && i + 2 < argc) {
      // The folder is kept in the payload, the count in millis.
      plan.steps.push_back(Step{
          Step::Kind::wait_entries, {}, argv[i + 1], false, std::strtol(argv[i + 2], nullptr, 10)});
      i += 3;
    } else if (a == "--touch" && i + 1 < argc) {
      plan.steps.push_back(Step{Step::Kind::touch, {}, argv[i + 1], false, 0});
      i += 2;
    } else if (a == "--dialog" && i + 1 < argc) {
      // Dialog answers are not steps: they go into one queue and are used in the order dialogs are
      // asked for, wherever they stand among the calls.
      plan.dialog_answers.emplace_back(argv[i + 1]);
      i += 2;
    } else if (a == "--dialog-cancel") {
      plan.dialog_answers.emplace_back(std::nullopt);
      i += 1;
    } else {
      return std::nullopt;
    }
  }
  return plan;
}

// The entries of a folder; 0 when it cannot be read.
long count_entries(const std::string& dir) {
  std::error_code ec;
  long n = 0;
  // The error_code forms keep a missing or unreadable folder from throwing, so a folder can be
  // polled before it exists.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // SHA-256 fills 32 of the buffer's bytes and sets n to 32, which gives 64 hex digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return hex_string({digest, n});
}

std::string prefixed(uint64_t call, std::string_view text) {
  return std::to_string(call) + " " + std::string(text);
}

// Dialogs answered from the --dialog queue; each request is printed first.
class QueuedDialogs : public platform::Dialogs {
 public:
  explicit QueuedDialogs(std::deque<std::optional<std::string>> answers)
      : answers_(std::move(answers)) {}

  std::optional<std::filesystem::path> save_file(const platform::SaveRequest& r) override {
    std::string json;
    JsonObjectWriter w(json);
    w.open();
    json_field_str(w, "kind", "save");
    json_field_str(w, "title", r.title);
    json_field_str(w, "name", r.name);
    if (r.filter) {
      w.key("filter");
      // The nested writer appends to the same string, so it must be opened and closed between the
      // outer key and the outer close.
      JsonObjectWriter f(json);
      f.open();
      json_field_str(f, "name", r.filter->name);
      json_field_str(f, "extension", r.filter->extension);
      f.close();
    }
    w.close();
    return answer(r.owner.call, json);
  }

  std::optional<std::filesystem::path> pick_folder(const platform::DialogOwner& owner,
                                                   std::string_view title) override {
    std::string json;
    JsonObjectWriter w(json);
    w.open();
    json_field_str(w, "kind", "folder");
    json_field_str(w, "title", title);
    w.close();
    return answer(owner.call, json);
  }

  // Set when a dialog found no answer queued: that call's answer is replaced.
  bool take_missing(uint64_t call) {
    std::lock_guard lock(mutex_);
    // Erasing while asking makes the mark count once: a second question for the same call gets
    // false.
    return missing_.erase(call) != 0;
  }

 private:
  std::optional<std::filesystem::path> answer(uint64_t call, const std::string& json) {
    print_line(prefixed(call, "dialog:" + json));
    std::lock_guard lock(mutex_);
    if (answers_.empty()) {
      // The caller sees the same empty result as for a cancel, so the call number is noted here
      // for the reply to turn into an error.
      missing_.insert(call);
      return std::nullopt;
    }
    auto a = std::move(answers_.front());
    answers_.pop_front();
    if (!a) return std::nullopt;
    return std::filesystem::path(*a);
  }

  std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::set<uint64_t> missing_;
};

class PrintedEvents : public platform::EventSink {
 public:
  void emit_open_file(const std::string& path) override {
    print_line("event:open-file:" + json_quote(path));
  }
  void emit_open_problem(const std::string& sentence) override {
    print_line("event:open-problem:" + json_quote(sentence));
  }
};

class QuitFlag : public platform::AppControl {
 public:
  void quit(int code) override {
    // A command may ask to quit on another thread than the one running the steps, so both methods
    // lock.
    std::lock_guard lock(mutex_);
    code_ = code;
  }
  std::optional<int> code() {
    std::lock_guard lock(mutex_);
    return code_;
  }

 private:
  std::mutex mutex_;
  std::optional<int> code_;
};

// Rows are printed as they are sent, so they come before their call's answer.
class PrintedChannel : public RowChannel {
 public:
  explicit PrintedChannel(uint64_t call) : call_(call) {}
  bool send(const std::string& json) override {
    print_line(prefixed(call_, "row:" + json));
    return true;
  }
  // Nothing is held back, as print_line flushes every row.
  void flush() override {}

 private:
  uint64_t call_;
};

}  // namespace

bool wants_ipc_test_tool(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Only a call option selects the tool; --sleep or --dialog alone does not.
    if (std::strcmp(argv[i], "--ipc") == 0 || std::strcmp(argv[i], "--ipc-bg") == 0) return true;
  }
  return false;
}

int run_ipc_test_tool(int argc, char** argv) {
  auto plan = parse(argc, argv);
  if (!plan) {
    print_line(std::string("usage: ") + (argc > 0 ? argv[0] : "tarnsight-test") +
               " [ARG...] --ipc COMMAND ARGS [--ipc COMMAND ARGS]... [--ipc-bg COMMAND ARGS] "
               "[--sleep MS] [--wait-entries DIR COUNT] [--touch PATH] "
               "[--dialog PATH|--dialog-cancel]...");
    return 2;
  }
  // The state, dialogs, events, quit flag and hooks are declared outside the block so that they
  // outlive the pool, whose work can still refer to them.
  auto state = make_app_state(plan->process_args);
  QueuedDialogs dialogs(std::move(plan->dialog_answers));
  PrintedEvents events;
  QuitFlag quit;
  CommandTestHooks hooks(print_line);
  int exit_code = 0;
  {
    BlockingPool pool;
    AppContext ctx{*state, pool, dialogs, events, quit, RunOptions{}, &hooks};
    std::vector<std::future<void>> background;
    uint64_t number = 0;
    for (const Step& step : plan->steps) {
      if (step.kind == Step::Kind::sleep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step.millis));
        continue;
      }
      // Running out of time is not an error: the next step runs all the same.
      if (step.kind == Step::Kind::wait_entries) {
        // Polls for at most a minute: long enough for any machine, however busy.
        for (int i = 0; i < 6000 && count_entries(step.payload) < step.millis; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        continue;
      }
      if (step.kind == Step::Kind::touch) {
        // Opening creates the file or empties an existing one; the temporary stream closes it at
        // the end of the statement.
        std::ofstream(step.payload).flush();
        continue;
      }
      // Only calls are numbered: in a call, a sleep and another call, the calls are 1 and 2.
      const uint64_t n = ++number;
      // Shared because the reply can be copied and a promise can't. It must be answered exactly
      // once: a second set_value throws, and no answer at all leaves the wait below hanging.
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> answered = done->get_future();
      CommandCall call{step.command, step.payload, step.bytes, Caller{}};
      call.caller.window = "main";
      call.caller.call = n;
      call.caller.open_channel = [n](const std::string&) {
        return std::make_shared<PrintedChannel>(n);
      };
      Reply reply = [n, done, &dialogs](Answer a) {
        // Whatever the command made of the apparent cancel is replaced, so a script lacking a
        // dialog answer shows up as an error.
        if (dialogs.take_missing(n)) a = Answer::error("test: no dialog answer given");
        switch (a.kind) {
          case Answer::Kind::json:
            print_line(prefixed(n, "ok:" + a.text));
            break;
          case Answer::Kind::bytes:
            print_line(
                prefixed(n, "bytes:" + std::to_string(a.bytes.size()) + ":" + sha256_hex(a.bytes)));
            break;
          case Answer::Kind::error:
            print_line(prefixed(n, "err:" + a.text));
            break;
        }
        done->set_value();
      };
      // False means that no handler took the call, so the reply is still unused and is given here.
      if (!invoke_handler(ctx, call, reply)) {
        reply(Answer::error(command_not_found_text(step.command)));
      }
      if (step.kind == Step::Kind::background) {
        background.push_back(std::move(answered));
        continue;
      }
      answered.wait();
      // Looked at only after a foreground answer. The steps left are skipped, but background calls
      // are still waited for, since their replies use dialogs.
      if (auto code = quit.code()) {
        for (auto& f : background) f.wait();
        exit_code = *code;
        break;
      }
    }
    for (auto& f : background) f.wait();
  }
  return exit_code;
}

}  // namespace tarnsight
