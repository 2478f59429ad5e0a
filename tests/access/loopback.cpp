/*
 * Runs the loopback servers behind the access tests and the main function that prepares the
 * process for them. Each deployment host gets its own server, and all of them record a request in
 * one shared list before passing it to the one handler currently installed. main starts the
 * servers, writes their addresses to a deployment file and names that file in the environment
 * before the tests run.
 */
#include "loopback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "../fakes/host_paths.h"
#include "platform/common/environment.h"
#include "shell/endpoints.h"
#include "support/loopback_server.h"

namespace pq::testing {

// The mutex guards handler and seen, which server threads and the test thread share.
struct Loopback::State {
  std::map<std::string, std::unique_ptr<LoopbackServer>> servers;
  std::mutex mutex;
  Handler handler;
  std::vector<Seen> seen;
};

Loopback& Loopback::get() {
  static Loopback instance;
  return instance;
}

void Loopback::serve(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
  state_->seen.clear();
}

std::vector<Seen> Loopback::seen() {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

void Loopback::start() {
  state_ = new State;
  for (const char* host : {"dev_api", "public_api", "access", "console", "operator_api", "maker_static",
                           "internet_probe", "code_host_api", "public_dns"}) {
    // Routes rather than a pre-routing handler: only routed requests have their body read.
    auto route = [this, host = std::string(host)](const httplib::Request& req, httplib::Response& res) {
      // Copied under the lock and called after its release, so a handler that blocks does not hold
      // up other requests or a call to serve.
      Handler handler;
      {
        std::lock_guard lock(state_->mutex);
        state_->seen.push_back({host, req.method, req.target, req.path, req.headers, req.body});
        handler = state_->handler;
      }
      std::string owner = owner_of(req.path);
      // A path without an owner passes on any host. A request refused here has already been
      // recorded, so it still shows up in seen().
      if (!owner.empty() && owner != host) {
        res.status = 421;
        res.set_content(req.path + " is served by the " + owner + " host, not by " + host, "text/plain");
      } else if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    };
    auto server = std::make_unique<LoopbackServer>([&route](httplib::Server& http) {
      http.Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route).Patch(".*", route);
      http.Options(".*", route);
    });
    ports_[host] = server->port();
    state_->servers[host] = std::move(server);
  }
}

void Loopback::stop() { state_->servers.clear(); }

SavedProxyEnvironment::SavedProxyEnvironment() {
  for (const char* name : {"BYPASS_PROXY", "http_proxy", "no_proxy", "NO_PROXY"})
    saved_[name] = platform::env_read(name);
}

SavedProxyEnvironment::~SavedProxyEnvironment() {
  // A variable that was not set is removed again, not set to an empty text.
  for (auto& [name, value] : saved_) {
    if (value) {
      (void)platform::env_write(name, *value);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace pq::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& loopback = pq::testing::Loopback::get();
  loopback.start();

  // Every host of the deployment record at its loopback server, before anything reads it.
  auto dir = std::filesystem::temp_directory_path() / ("pq-access-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "deployment.json";
  nlohmann::json record = nlohmann::json::object();
  for (const auto& [host, port] : loopback.ports()) record[host] = loopback.base(host);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // environment names it.
  std::ofstream(file) << record.dump();
  ::setenv(pq::shell::kDeploymentEnv, file.c_str(), 1);

  int status = RUN_ALL_TESTS();
  loopback.stop();
  std::filesystem::remove_all(dir);
  return status;
}
