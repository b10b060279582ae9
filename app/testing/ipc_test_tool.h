// The command test tool of the test executable: calls commands of the command
// surface in-process, in order, and prints their answers.
//
//   tarnsight-test [ARG…] --ipc COMMAND ARGS [--ipc COMMAND ARGS]…
//       [--ipc-bg COMMAND ARGS] [--sleep MS] [--dialog PATH|--dialog-cancel]…
//
// ARGS is JSON text, @FILE (the text of a file) or bytes:HEX (a raw payload).
// The arguments before the first option are the process's command line.
#pragma once

#include <optional>

namespace tarnsight {

// Whether an argument asks for the tool.
bool wants_ipc_test_tool(int argc, char** argv);

// The tool's exit code: 0 once every call answered, 2 for bad usage, or the
// code e2e_quit asked for.
int run_ipc_test_tool(int argc, char** argv);

}  // namespace tarnsight
