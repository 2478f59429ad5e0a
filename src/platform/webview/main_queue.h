// One FIFO of work for the GTK main thread, and the exit request that ends its loop.
// Everything here may be called from any thread.
#pragma once

#include <functional>

namespace pq::platform {

bool on_main_thread();
// Queues fn on the GTK main thread without waiting; calls from one thread keep their order.
void post_to_main(std::function<void()> fn);
// Runs fn on the GTK main thread (at once when already there) and waits for it.
void run_on_main(const std::function<void()>& fn);

// Ends the event loop with the status; when no loop runs, exits the process at once.
void request_exit(int status);

// For the run loop: marks the GTK loop as running (or ended); with no loop,
// request_exit exits at once.
void set_loop_running(bool running);
// The status given to request_exit, or -1 when nobody asked.
int requested_exit_status();

}  // namespace pq::platform
