// Plays the launcher for the kept-client test: starts the client of tunnel "1" in the data
// directory it is given, waits for the client's first line, then ends as the launcher's
// process entry ends it: output handed over, then _Exit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/webview/events.h"
#include "shell/config.h"
#include "tunnel/start.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  pq::shell::set_app_dir(argv[1]);
  std::atomic<bool> up = false;
  pq::platform::listen_native("frpc-log-1", [&](const std::string&, const nlohmann::json&) { up = true; });
  auto started = pq::tunnel::start_frpc_instance("1", "tok", "1");
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!up && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!up) return 1;
  std::fflush(nullptr);
  pq::tunnel::hand_over_client_output();
  std::_Exit(0);
}
