// Status, stop and stop-all of tunnel client processes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pq::tunnel {

inline constexpr const char* kNoSuchProcess = "进程不存在";

// True while the recorded process runs; an ended one is reaped and forgotten.
bool check_frpc_status(const std::string& id);

// SIGKILL to the recorded process, which is forgotten and reaped in the background.
Result<void> stop_frpc_instance(const std::string& id);

// What stop-all looks at of a running process.
struct ProcProcess {
  uid_t euid = 0;
  std::string comm;  // the kernel's name of the process
  std::vector<std::string> argv;
};

std::optional<ProcProcess> read_proc_process(pid_t pid);

// Whether the process runs a program file of that name, whatever its arguments say.
bool runs_program_named(const ProcProcess& process, const std::string& name);

// SIGTERM to every process of this user (by effective user id) that runs the client's
// program, never to the launcher itself; the table is left as it is.
Result<void> kill_all_processes();

}  // namespace pq::tunnel
