// The test build's hooks into the command surface: e2e_mode true, dialog
// answers from `inTest`/`testAnswer`, the commands e2e_log, e2e_quit and
// e2e_wait (answers after {ms}, holding the request open), and the fault step
// "panic-command:NAME" of TARNSIGHT_TEST_FAULT. Only the test executable
// compiles this.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/command_surface.h"

namespace tarnsight {

class CommandTestHooks : public TestHooks {
 public:
  // `print` writes one line to standard output and flushes it.
  explicit CommandTestHooks(std::function<void(const std::string&)> print);

  bool invoke(AppContext& ctx, const CommandCall& call, const Reply& reply) override;
  bool panics(std::string_view command) const override;
  bool honours_test_answers() const override { return true; }

  // Closes a window as its close button does (the command e2e_close_window);
  // unset where there are no windows.
  std::function<void(const std::string& label)> close_window;

 private:
  std::function<void(const std::string&)> print_;
  std::set<std::string, std::less<>> panicking_;
};

// The NAMEs of the "panic-command:NAME" steps of a TARNSIGHT_TEST_FAULT text.
std::set<std::string, std::less<>> panic_command_steps(std::string_view steps);

}  // namespace tarnsight
