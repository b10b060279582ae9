// Tarnsight's one executable. The first argument chooses the role:
// "--engine-worker" runs one engine job; anything else is the desktop
// application, whose windows live in the module tarnsight-desktop.so.
#include <signal.h>

#include <cstring>

#include "app/desktop_role.h"
#include "engine/worker.h"
#include "platform/fatal.h"

#ifdef TARNSIGHT_TEST_HOOKS
#include <cstdio>

#include "app/testing/ipc_test_tool.h"
#include "app/testing/test_commands.h"
#include "app/testing/test_fault.h"
#include "app/testing/test_hooks.h"
#endif

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--engine-worker") == 0) {
#ifdef TARNSIGHT_TEST_HOOKS
    return tarnsight::run_engine_worker(tarnsight::run_test_faults);
#else
    return tarnsight::run_engine_worker();
#endif
  }
  tarnsight::platform::install_fatal_error_handler("app");
#ifdef TARNSIGHT_TEST_HOOKS
  if (tarnsight::wants_ipc_test_tool(argc, argv)) return tarnsight::run_ipc_test_tool(argc, argv);
  if (auto code = tarnsight::run_test_command(argc, argv)) return *code;
  static tarnsight::CommandTestHooks hooks([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  return tarnsight::run_desktop_role(argc, argv, TARNSIGHT_DESKTOP_MODULE, &hooks);
#else
  return tarnsight::run_desktop_role(argc, argv, TARNSIGHT_DESKTOP_MODULE, nullptr);
#endif
}
