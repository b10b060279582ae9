// Tarnsight's one executable. The first argument chooses the role:
// "--engine-worker" runs one engine job; anything else runs the main job until
// the desktop shell exists: inspect FILE (or, with no argument, the small
// installer the build makes) and print the report as JSON.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/worker.h"
#include "model/report_json.h"
#include "platform/fatal.h"

#ifdef TARNSIGHT_TEST_FAULTS
#include "app/test_fault.h"
#endif

namespace {

int run_main_job(int argc, char** argv) {
  tarnsight::platform::install_fatal_error_handler("app");
  std::string path = argc > 1 ? argv[1] : TARNSIGHT_SAMPLE_INSTALLER;
  auto outcome = tarnsight::worker_run_job(tarnsight::job::Inspect{path, {}});
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 1;
  }
  auto report = tarnsight::report_from_value(std::move(outcome.value()));
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  std::puts(tarnsight::report_to_json(*report).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--engine-worker") == 0) {
#ifdef TARNSIGHT_TEST_FAULTS
    return tarnsight::run_engine_worker(tarnsight::run_test_faults);
#else
    return tarnsight::run_engine_worker();
#endif
  }
  return run_main_job(argc, argv);
}
