#include "tunnel/start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/common/console.h"
#include "platform/common/debug_text.h"
#include "platform/common/environment.h"
#include "platform/common/files.h"
#include "platform/common/utf8.h"
#include "platform/webview/events.h"
#include "shell/config.h"
#include "tunnel/child.h"
#include "tunnel/process_table.h"
#include "tunnel/text.h"

namespace pq::tunnel {
namespace {

using platform::UniqueFd;

constexpr const char* kTokenMask = "******";
constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy",
                                           "NO_PROXY",   "no_proxy",    "ALL_PROXY",  "all_proxy"};

// Reserves the id so that an overlapping start of the same tunnel is refused.
class Reservation {
 public:
  static Result<Reservation> take(const std::string& id) {
    static std::atomic<uint64_t> next_ticket{1};
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    if (table.entries.contains(id)) return fail(kAlreadyRunning);
    uint64_t ticket = next_ticket++;
    table.entries.emplace(id, ProcessInfo{0, ticket});
    return Reservation(id, ticket);
  }

  Reservation(Reservation&& other) noexcept : id_(std::move(other.id_)), ticket_(std::exchange(other.ticket_, 0)) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    if (ticket_ == 0) return;
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(id_);
    if (it != table.entries.end() && it->second.start_ticket == ticket_) table.entries.erase(it);
  }

  // Records the child in place of the reservation. False when the reservation is gone:
  // only draining the table at quit removes one, and that quit means this client too.
  bool fulfil(pid_t pid) {
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(id_);
    if (it == table.entries.end() || it->second.start_ticket != ticket_) return false;
    it->second.pid = pid;
    ticket_ = 0;
    return true;
  }

 private:
  Reservation(std::string id, uint64_t ticket) : id_(std::move(id)), ticket_(ticket) {}
  std::string id_;
  uint64_t ticket_;
};

// The read ends of client output pipes that a reader still holds.
struct OutputPipes {
  std::mutex mutex;
  std::set<int> fds;
};

// Never destroyed: detached readers may still close their pipes while the process ends.
OutputPipes& output_pipes() {
  static auto* pipes = new OutputPipes;
  return *pipes;
}

void add_output_pipe(int fd) {
  auto& pipes = output_pipes();
  std::lock_guard lock(pipes.mutex);
  pipes.fds.insert(fd);
}

// Under the lock, so a hand-over never meets a descriptor number that was reused.
void close_output_pipe(int fd) {
  auto& pipes = output_pipes();
  std::lock_guard lock(pipes.mutex);
  pipes.fds.erase(fd);
  ::close(fd);
}

void emit_line(platform::PacedEmitter& emitter, const std::string& event_name, Stream stream, std::string_view line) {
  if (!platform::is_valid_utf8(line)) return;
  std::string message = stream == Stream::Err ? "错误: " : "";
  message.append(line);
  (void)emitter.emit(event_name, nlohmann::json{{"message", std::move(message)}});
}

}  // namespace

FrpcSettings read_frpc_settings() {
  FrpcSettings s;
  s.use_doh = platform::env_switch_on("USE_DOH");
  s.debug = platform::env_switch_on("FRPC_DEBUG");
  s.force_tls = platform::env_switch_on("FRPC_FORCE_TLS");
  s.bypass_proxy = platform::env_switch_on("BYPASS_PROXY");
  s.doh_addr = platform::env_read("DOH_ADDR");
  return s;
}

std::vector<std::string> frpc_argv(const std::string& program, const std::string& token, const std::string& tunnel_id,
                                   const FrpcSettings& settings) {
  std::vector<std::string> argv{program, "-u", token, "-p", tunnel_id};
  if (settings.use_doh) argv.emplace_back("--use-doh");
  if (settings.debug) argv.emplace_back("--debug");
  if (settings.force_tls) argv.emplace_back("--force-tls");
  if (settings.doh_addr && !settings.doh_addr->empty()) {
    if (!settings.use_doh) argv.emplace_back("--use-doh");
    argv.emplace_back("--doh-addr");
    argv.push_back(*settings.doh_addr);
  }
  return argv;
}

std::vector<std::string> frpc_environment(std::vector<std::string> snapshot, bool bypass_proxy) {
  if (!bypass_proxy) return snapshot;
  std::erase_if(snapshot, [](const std::string& entry) {
    for (const char* name : kProxyVariables) {
      std::string prefix = std::string(name) + "=";
      if (entry.starts_with(prefix)) return true;
    }
    return false;
  });
  for (const char* name : kProxyVariables) snapshot.push_back(std::string(name) + "=");
  return snapshot;
}

std::string printable_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    bool is_token = i == 2 && argv[1] == "-u";
    line += platform::debug_quoted(is_token ? kTokenMask : argv[i]);
  }
  return line;
}

Result<std::string> start_frpc_instance(const std::string& id, const std::string& token, const std::string& tunnel_id) {
  auto reservation = Reservation::take(id);
  if (!reservation) return fail(reservation.error());

  auto dir = shell::get_app_dir();
  auto config = shell::load_config();
  if (!config) return fail(config.error());
  if (!config->frpc_filename) return fail(kClientMissing);
  std::string program = (dir / *config->frpc_filename).string();
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) return fail(kClientMissing);

  FrpcSettings settings = read_frpc_settings();
  auto argv = frpc_argv(program, token, tunnel_id, settings);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(g_strerror(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(g_strerror(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  platform::print_line(printable_command_line(argv));

  auto env = frpc_environment(platform::env_snapshot(), settings.bypass_proxy);
  auto pid = spawn_child(argv, env, ChildStreams{out_write.get(), err_write.get()});
  if (!pid) return fail(pid.error());
  // Only the child may hold the write ends, so the readers see the end when it dies.
  out_write.reset();
  err_write.reset();

  std::string event_name = "frpc-log-" + id;
  try {
    add_output_pipe(out_read.get());
    std::thread(forward_frpc_output, out_read.get(), event_name, Stream::Out).detach();
    out_read.release();
    add_output_pipe(err_read.get());
    std::thread(forward_frpc_output, err_read.get(), std::string(event_name), Stream::Err).detach();
    err_read.release();
  } catch (const std::system_error& e) {
    if (out_read) close_output_pipe(out_read.release());
    if (err_read) close_output_pipe(err_read.release());
    // Without a reader the client would block on a full pipe; do not leave it running.
    ::kill(pid.value(), SIGKILL);
    reap_in_background(pid.value());
    return fail(e.what());
  }

  if (!reservation->fulfil(pid.value())) {
    ::kill(pid.value(), SIGKILL);
    reap_in_background(pid.value());
    return fail("启动已取消: 所有隧道已被结束");
  }
  return std::string("启动成功");
}

void forward_frpc_output(int fd, std::string event_name, Stream stream) {
  // While the pages are behind, the emitter waits and nothing is read: the pipe fills and the
  // client waits in its writes, so no line is lost and nothing piles up here.
  platform::PacedEmitter emitter(kOutputInFlight);
  LineSplitter lines(kMaxOutputLine);
  const LineSplitter::Sink emit = [&](std::string_view line) { emit_line(emitter, event_name, stream, line); };
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(std::string_view(buffer, static_cast<size_t>(n)), emit);
  }
  close_output_pipe(fd);
  lines.finish(emit);
}

void hand_over_client_output() {
  auto& pipes = output_pipes();
  std::lock_guard lock(pipes.mutex);
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null) return;
  const auto env = platform::env_snapshot();
  // cat ends when the client does; the full path, since a setting may have changed PATH.
  for (int fd : pipes.fds) (void)spawn_child({"/bin/cat"}, env, ChildStreams{null.get(), null.get(), fd});
}

}  // namespace pq::tunnel
