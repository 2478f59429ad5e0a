#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "app/dispatcher.h"

namespace pq::app::testing {

// Named gates that async test commands wait on until a test opens them.
struct Gates {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> opened;
  int waiting = 0;

  void open(const std::string& name);
  bool wait(const std::string& name);  // false if the gate stayed shut for a minute
  bool wait_for_waiters(int count);
};
Gates& gates();

std::string thread_tag();

// The tests' rows, in four lists joined under a contract of their own as the program joins its
// subsystems' lists.
const CommandTable& table();

}  // namespace pq::app::testing
