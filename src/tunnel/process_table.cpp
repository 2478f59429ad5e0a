/*
 * Holds the one process table and signals children under its lock, leaving the blocking waits to
 * detached threads.
 */
#include "tunnel/process_table.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace pq::tunnel {

FrpcProcesses& frpc_processes() {
  static FrpcProcesses table;
  return table;
}

void reap_in_background(pid_t pid) {
  if (pid <= 0) return;
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void kill_recorded_processes() {
  std::vector<pid_t> killed;
  {
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    for (auto& [id, info] : table.entries) {
      // With pid 0, kill() would signal the launcher's own process group.
      if (info.starting()) continue;
      ::kill(info.pid, SIGKILL);
      killed.push_back(info.pid);
    }
    // Drops reservations too, so a start under way fails in fulfil() and kills its own child.
    table.entries.clear();
  }
  for (pid_t pid : killed) reap_in_background(pid);
}

}  // namespace pq::tunnel
