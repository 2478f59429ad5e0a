// Starting a child process with an explicit argument list and environment, no shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace pq::tunnel {

struct ChildStreams {
  int out = -1;  // descriptor for the child's standard output; -1 keeps the launcher's
  int err = -1;  // the same for standard error
  int in = -1;   // the same for standard input
};

// argv[0] is the program path (searched in PATH when search_path is set). The child's
// signal mask and dispositions start clean, and it gets no descriptor but 0, 1 and 2.
// The error is the system's description.
Result<pid_t> spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          ChildStreams streams, bool search_path = false);

// Waits for the child, retrying on EINTR; answers the raw wait status or the system's description.
Result<int> wait_child(pid_t pid);

}  // namespace pq::tunnel
