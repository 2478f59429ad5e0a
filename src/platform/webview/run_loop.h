// Start-up of the web-view shell: the process entry hands it the descriptor, a setup
// step and a run-event handler; it makes the windows and runs the GTK event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pq::platform {

enum class RunEvent { Ready, ExitRequested, Exit };

// Remembers the argument list for process_args(); call first thing in main.
void set_process_args(int argc, char** argv);
// The program's argument list as the process received it (program path first).
const std::vector<std::string>& process_args();

// Initialises GTK; errors are for the caller to report.
Result<void> build_app();

struct RunHooks {
  std::function<Result<void>()> setup;
  std::function<void(RunEvent)> on_run_event;
};
// Creates the descriptor's windows, runs setup once, delivers Ready and runs the event
// loop. Returns the exit status: the one given to request_exit, 0 when the last window
// closed, 1 when setup failed ("Failed to setup app: <text>" on standard error).
int run_app(const RunHooks& hooks);

}  // namespace pq::platform
