// Internal to the shell: the state of the event loop that the queue and the windows share.
#pragma once

namespace pq::platform {

bool on_main_thread();
// Marks the GTK loop as running (or ended); with no loop, request_exit exits at once.
void set_loop_running(bool running);
// The status given to request_exit, or -1 when nobody asked.
int requested_exit_status();

}  // namespace pq::platform
