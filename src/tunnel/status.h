// Status, stop and stop-all of tunnel client processes.
#pragma once

#include <string>

#include "app/result.h"

namespace pq::tunnel {

inline constexpr const char* kNoSuchProcess = "进程不存在";

// True while the recorded process runs; an ended one is reaped and forgotten.
bool check_frpc_status(const std::string& id);

// SIGKILL to the recorded process, which is forgotten and reaped in the background.
Result<void> stop_frpc_instance(const std::string& id);

// SIGTERM, through pkill -f, to every process of this user whose command line holds the
// client's file name; the table is left as it is.
Result<void> kill_all_processes();

}  // namespace pq::tunnel
