#include "loopback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "access/endpoints.h"
#include "platform/environment.h"

namespace pq::testing {

struct Loopback::State {
  httplib::Server server;
  std::thread thread;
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
  port_ = state_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();
  // Routes rather than a pre-routing handler: only routed requests have their body read.
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(state_->mutex);
      state_->seen.push_back({req.method, req.target, req.path, req.headers, req.body});
      handler = state_->handler;
    }
    if (handler) {
      handler(req, res);
    } else {
      res.status = 404;
    }
  };
  auto& server = state_->server;
  server.Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route).Patch(".*", route);
  server.Options(".*", route);
  state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
  // A stop before the loop runs would be lost and the join would never return.
  while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Loopback::stop() {
  state_->server.stop();
  state_->thread.join();
}

SavedProxyEnvironment::SavedProxyEnvironment() {
  for (const char* name : {"BYPASS_PROXY", "http_proxy", "no_proxy", "NO_PROXY"}) saved_[name] = platform::env_read(name);
}

SavedProxyEnvironment::~SavedProxyEnvironment() {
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

  // Every host of the deployment record at the loopback server, before anything reads it.
  auto dir = std::filesystem::temp_directory_path() / ("pq-access-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "deployment.json";
  nlohmann::json record = nlohmann::json::parse(R"({"dev_api":"","public_api":"","access":"","console":"",
    "operator_api":"","maker_static":"","internet_probe":"","code_host_api":"","public_dns":""})");
  for (auto& [key, value] : record.items()) value = loopback.base();
  std::ofstream(file) << record.dump();
  ::setenv(pq::access::kDeploymentEnv, file.c_str(), 1);

  int status = RUN_ALL_TESTS();
  loopback.stop();
  std::filesystem::remove_all(dir);
  return status;
}
