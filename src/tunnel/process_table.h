// The table of running tunnel client processes, one per tunnel id, for the whole program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pq::tunnel {

struct ProcessInfo {
  // The child's process id; 0 while its start is still under way. The child stays
  // unreaped while it is recorded, so the id cannot pass to another process.
  pid_t pid = 0;
  // Tells a start that the entry it reserved is still its own.
  uint64_t start_ticket = 0;

  bool starting() const { return pid <= 0; }
};

// Hold `mutex` for every look-up and change of `entries`, and for what goes with it
// (the exit poll, the kill signal); never while loading settings or spawning.
struct FrpcProcesses {
  std::mutex mutex;
  std::map<std::string, ProcessInfo> entries;
};

FrpcProcesses& frpc_processes();

// Drains the table, sends each recorded process SIGKILL (failures ignored) and reaps
// them in the background, so the caller never waits.
void kill_recorded_processes();

// Collects the exit status of a child that is no longer recorded, without blocking the caller.
void reap_in_background(pid_t pid);

}  // namespace pq::tunnel
