// How fast a tunnel client's output reaches a native event listener, against the same
// lines read by a plain counting reader, and how long a start takes to its first event.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/environment.h"
#include "platform/webview/events.h"
#include "shell/config.h"
#include "tunnel/child.h"
#include "tunnel/process_table.h"
#include "tunnel/start.h"
#include "tunnel/status.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kClient = "frpc_bench_client";
// Both the number of lines the client script prints and the number of events event_rate waits for;
// if the script printed fewer, the wait would run to its time limit.
constexpr long kLines = 200000;

// Meeting point of the listener, which counts matching events, and the main thread, which resets
// the count and waits on it. All access to count and name goes through mutex.
struct Counter {
  std::mutex mutex;
  std::condition_variable changed;
  long count = 0;
  std::string name;

  // Count and name change under one lock, so a late event of an earlier round cannot be counted
  // for the new one. Call it before the start it measures, or the first events are lost.
  void reset(std::string event) {
    std::lock_guard lock(mutex);
    count = 0;
    name = std::move(event);
  }
  // False means 120 seconds passed with fewer than n events. The predicate is tested before
  // sleeping, so events that came before the call count as well.
  bool wait_for(long n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), [&] { return count >= n; });
  }
};

// The inner block closes the stream first: the script must be completely written, and no longer
// open for writing, before it is run.
void write_client(const fs::path& path, const std::string& body) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  fs::permissions(path, fs::perms(0755));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The same program, its output piped to a reader that only counts line ends.
double reference_rate(const fs::path& client) {
  int fds[2];
  // O_CLOEXEC keeps the raw pipe descriptors from staying open across the exec in the child.
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  auto start = Clock::now();
  auto pid =
      pq::tunnel::spawn_child({client.string(), "-u", "x", "-p", "1"}, pq::platform::env_snapshot(), {fds[1], -1});
  ::close(fds[1]);
  if (!pid) return 0;
  long lines = 0;
  char buffer[8192];
  // read reports end of input only when all write ends are closed, which is why the parent closes
  // its own copy before this loop; otherwise it would block here forever.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) lines += std::count(buffer, buffer + n, '\n');
  double elapsed = seconds_since(start);
  ::close(fds[0]);
  (void)pq::tunnel::wait_child(pid.value());
  return lines / elapsed;
}

// Lines per second from just before the start call to the last expected event, so process start-up
// counts here as it does in reference_rate. A failed start or a timeout yields 0. The round number
// gives each run its own id and event name.
double event_rate(Counter& counter, int round) {
  std::string id = "bench" + std::to_string(round);
  counter.reset("frpc-log-" + id);
  auto start = Clock::now();
  auto started = pq::tunnel::start_frpc_instance(id, "token", id);
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 0;
  }
  if (!counter.wait_for(kLines)) return 0;
  double elapsed = seconds_since(start);
  pq::tunnel::check_frpc_status(id);
  return kLines / elapsed;
}

// Sorts its own copy, leaving the caller's order alone. Five values give the third; an even count
// gives the upper of the middle two, so four values give the third.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  // mkdtemp replaces the X's in place, so afterwards this string holds the real directory name.
  std::string scratch_pattern = (fs::temp_directory_path() / "pq-tunnel-bench-XXXXXX").string();
  if (!::mkdtemp(scratch_pattern.data())) return 1;
  fs::path dir = scratch_pattern;
  pq::shell::set_app_dir(dir);
  pq::shell::Config config;
  config.config_version = 2;
  config.frpc_filename = kClient;
  if (!pq::shell::save_config(config)) return 1;
  const fs::path client = dir / kClient;

  Counter counter;
  // Takes the counter's lock because events may arrive on another thread. Non-matching events also
  // notify, which is harmless as the waiter tests the count again.
  pq::platform::listen_native("", [&](const std::string& name, const nlohmann::json&) {
    std::lock_guard lock(counter.mutex);
    if (name == counter.name) ++counter.count;
    counter.changed.notify_all();
  });

  // Redirect the printed command lines away from the figures.
  int saved_stdout = ::dup(STDOUT_FILENO);
  int null = ::open("/dev/null", O_WRONLY);
  // Flushing comes before the switch; text still buffered would otherwise come out at the new
  // target.
  auto quiet = [&] {
    std::fflush(stdout);
    ::dup2(null, STDOUT_FILENO);
  };
  auto loud = [&] {
    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
  };

  write_client(client, "yes '2024/01/01 12:00:00 [I] [proxy_manager.go:284] [tcp_1] start proxy success' | head -n " +
                           std::to_string(kLines));
  std::vector<double> events, plain, ratios;
  for (int round = 0; round < 5; ++round) {
    double p = reference_rate(client);
    quiet();
    double e = event_rate(counter, round);
    loud();
    plain.push_back(p);
    events.push_back(e);
    // Each ratio pairs two rates taken back to back, so slow drift of the machine largely cancels
    // out: 150000 against 200000 gives 0.75. A failed reference is left out to avoid dividing by
    // zero, while a failed event round enters as 0.
    if (p > 0) ratios.push_back(e / p);
  }
  std::printf("output lines per second, %ld lines, median of %zu rounds\n", kLines, events.size());
  std::printf("  to native event listener: %.0f\n", median(events));
  std::printf("  to plain counting reader: %.0f\n", median(plain));
  std::printf("  ratio (events / plain):   %.3f\n", median(ratios));

  // Prints one line and then stays alive, so the measured time ends at the first event and the
  // process has to be stopped explicitly.
  write_client(client, "echo ready\nwhile :; do sleep 1; done");
  std::vector<double> latencies;
  for (int round = 0; round < 30; ++round) {
    std::string id = "first" + std::to_string(round);
    counter.reset("frpc-log-" + id);
    quiet();
    auto start = Clock::now();
    auto started = pq::tunnel::start_frpc_instance(id, "token", id);
    // A failed start skips the wait, which would otherwise last the full limit, and adds no
    // latency sample.
    bool got = started && counter.wait_for(1);
    double elapsed = seconds_since(start);
    loud();
    if (got) latencies.push_back(elapsed * 1000);
    (void)pq::tunnel::stop_frpc_instance(id);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    std::printf("start command to first output event, %zu starts (ms)\n", latencies.size());
    std::printf("  min %.2f  median %.2f  max %.2f\n", latencies.front(), latencies[latencies.size() / 2],
                latencies.back());
  }
  // Processes are ended before the directory holding their script is removed.
  pq::tunnel::kill_recorded_processes();
  std::error_code ec;
  // The error_code form keeps a failed clean-up from throwing.
  fs::remove_all(dir, ec);
  return 0;
}
