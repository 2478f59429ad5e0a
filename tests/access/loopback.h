// Loopback HTTP servers for one test process, one port per host of the deployment record.
// Before any test runs the record is pointed at them, so the commands under test reach
// them through their real addresses. Each test installs the handler it needs; a request for
// a path of another host is answered 421 without it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pq::testing {

struct Seen {
  std::string host;  // the deployment key of the port it arrived on
  std::string method;
  std::string target;
  std::string path;
  httplib::Headers headers;
  std::string body;

  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class Loopback {
 public:
  static Loopback& get();
  int port(const std::string& host = "dev_api") const { return ports_.at(host); }
  std::string base(const std::string& host = "dev_api") const {
    return "http://127.0.0.1:" + std::to_string(port(host));
  }
  const std::map<std::string, int>& ports() const { return ports_; }
  // Replaces the handler and forgets what was received so far.
  void serve(Handler handler);
  std::vector<Seen> seen();

  void start();
  void stop();

 private:
  Loopback() = default;
  struct State;
  State* state_ = nullptr;
  std::map<std::string, int> ports_;
};

// Holds the handlers of a host that takes requests and does not answer: each waits until
// the test opens the gate or a minute has passed. Shared with the handlers, which may
// still be leaving it when the test ends.
class Gate {
 public:
  // Blocks the calling handler; true once the gate is open.
  bool wait(std::chrono::milliseconds step = std::chrono::minutes(1)) {
    std::unique_lock lock(mutex_);
    arrived_ += 1;
    changed_.notify_all();
    return changed_.wait_for(lock, step, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until n handlers have reached the gate.
  void wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= n; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

// Keeps the proxy settings of the environment as they were when made, and puts them back
// when destroyed, so a test may change them freely.
class SavedProxyEnvironment {
 public:
  SavedProxyEnvironment();
  ~SavedProxyEnvironment();
  SavedProxyEnvironment(const SavedProxyEnvironment&) = delete;
  SavedProxyEnvironment& operator=(const SavedProxyEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace pq::testing
