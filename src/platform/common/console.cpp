/*
 * Builds the line with its newline first, then writes and flushes it under one process-wide lock.
 */
#include "platform/common/console.h"

#include <cstdio>
#include <mutex>

namespace pq::platform {

void print_line(const std::string& line) {
  static std::mutex mutex;
  const std::string text = line + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace pq::platform
