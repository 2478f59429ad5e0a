// The running application as commands and services see it. Everything here may be
// called from any thread unless it says otherwise; window work is handed to the
// GTK main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/result.h"

namespace pq::platform {

// Ends the event loop with the status; when no loop runs, exits the process at once.
void request_exit(int status);

// Runs fn on the GTK main thread (at once when already there) and waits for it.
void run_on_main(const std::function<void()>& fn);
// Queues fn on the GTK main thread without waiting; calls from one thread keep their order.
void post_to_main(std::function<void()> fn);

bool window_exists(const std::string& label);
std::vector<std::string> window_labels();
// Runs a script in the window's page once it has loaded; errors are returned, not thrown.
Result<void> eval_in_window(const std::string& label, const std::string& script);
Result<void> show_window(const std::string& label);
Result<void> focus_window(const std::string& label);

// The program's argument list as the process received it (program path first).
const std::vector<std::string>& process_args();

}  // namespace pq::platform
