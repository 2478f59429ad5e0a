// Fixtures shared by the desktop tests: temporary folders, environment changes that are
// undone, child processes with their output, a private session bus and an X server.
#pragma once

#include "support/files.h"

#include <glib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace desktop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using pq::testing::TempDir;

using pq::testing::read_file;
using pq::testing::write_file;

// Sets variables for the test's lifetime and restores the old values after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  void remember(const std::string& name);
};

// A child process whose standard output is collected line by line.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env = {});
  ~Child();
  Child(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits (up to a generous bound) for a line that passes the test; returns it.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& test,
                                       std::chrono::milliseconds bound = 20s);
  std::optional<std::string> wait_line_starting(const std::string& prefix, std::chrono::milliseconds bound = 20s);
  std::vector<std::string> lines();
  // The exit status, or nullopt when the child has not ended within the bound.
  std::optional<int> wait_exit(std::chrono::milliseconds bound = 20s);
  void kill_now();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::optional<int> status_;
};

// A session bus of its own; its address goes to the children that get env().
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// An X server of its own for tests that need GTK.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  const std::string& name() const { return name_; }
  bool ok() const { return !name_.empty(); }

 private:
  std::string name_;
  std::unique_ptr<Child> server_;
};

bool process_alive(pid_t pid);
// The helper binary built beside the tests, and the fixture scripts' folder.
std::string host_binary();
std::string fixture(const std::string& name);
std::string system_python();

}  // namespace desktop_test
