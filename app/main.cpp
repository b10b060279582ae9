// Tarnsight's one executable.
//
// Until the engine worker and the desktop shell exist, running it without
// arguments prints a small sample report. Later work turns this into the real
// main job: with no argument it inspects a small installer that the build
// generates; "--engine-worker" selects the worker role.
#include <cstdio>

int main() {
  std::puts("{}");
  return 0;
}
