// Tarnsight's one executable. The first argument chooses the role:
// "--engine-worker" runs one engine job; anything else runs the main job until
// the desktop shell exists: inspect FILE (or, with no argument, the small
// installer the build makes) in an engine worker and print the report as JSON.
#include <signal.h>

#include <cstring>

#include "app/main_job.h"
#include "engine/worker.h"
#include "platform/fatal.h"

#ifdef TARNSIGHT_TEST_HOOKS
#include "app/ipc_test_tool.h"
#include "app/test_commands.h"
#include "app/test_fault.h"
#endif

namespace {

int run_main_job(int argc, char** argv) {
  tarnsight::platform::install_fatal_error_handler("app");
#ifdef TARNSIGHT_TEST_HOOKS
  if (tarnsight::wants_ipc_test_tool(argc, argv)) return tarnsight::run_ipc_test_tool(argc, argv);
  if (auto code = tarnsight::run_test_command(argc, argv)) return *code;
#endif
  return tarnsight::inspect_main_job(argc > 1 ? argv[1] : TARNSIGHT_SAMPLE_INSTALLER);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--engine-worker") == 0) {
#ifdef TARNSIGHT_TEST_HOOKS
    return tarnsight::run_engine_worker(tarnsight::run_test_faults);
#else
    return tarnsight::run_engine_worker();
#endif
  }
  return run_main_job(argc, argv);
}
