// Loopback HTTP servers for one test process, one port per host of the deployment record.
// Before any test runs the record is pointed at them, so the commands under test reach
// them through their real addresses. Each test installs the handler it needs; a request for
// a path of another host is answered 421 without it.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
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
