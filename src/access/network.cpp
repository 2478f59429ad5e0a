/*
 * Measures how reachable hosts are and lists the local ports in use, handing the results on as
 * JSON or as a report that converts to it. The connect test resolves a host once, then times
 * repeated non-blocking connects to the first address found. The target test sends HTTP requests
 * in turn and times each up to the response head. The port list runs netstat, reads process names
 * from /proc, and joins the two by process id. Failures of single connects or targets become part
 * of the answer, so one dead host does not end a test.
 */
#include "access/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "access/common.h"
#include "platform/common/console.h"
#include "platform/common/environment.h"
#include "platform/common/http_client.h"
#include "platform/common/programs.h"
#include "platform/common/utf8.h"
#include "shell/endpoints.h"

namespace pq::access {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on every way out of a scope. Copying is deleted because two
// owners would close the same number twice, and by then it might belong to another file.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) freeaddrinfo(list);
  }
};

std::string address_text(const addrinfo* ai) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (ai->ai_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  auto* a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

// A blocking connect that gives up after the timeout: the connected socket, or errno.
int connect_within(const addrinfo* ai, std::chrono::milliseconds timeout, std::unique_ptr<Socket>& out) {
  // SOCK_NONBLOCK makes connect return at once with EINPROGRESS, which leaves the waiting to poll
  // and its timeout. SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile, such as
  // netstat.
  auto socket = std::make_unique<Socket>(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket->fd < 0) return errno;
  if (::connect(socket->fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    pollfd p{socket->fd, POLLOUT, 0};
    int ready;
    // A signal can interrupt poll before anything happened on the socket, so EINTR means wait
    // again, not failure.
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for a connection, or a
    // code such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  // The out parameter is filled only on success. On every earlier return the local owner closes
  // the socket, after the errno value has been copied as the result.
  out = std::move(socket);
  return 0;
}

long long whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Takes digits only, so signs, spaces and the empty text give nothing. The limit is checked after
// each digit, which stops the value from growing far enough to wrap for the 16-bit and 32-bit
// limits used here: "65536" with a limit of 65535 fails at its last digit.
std::optional<uint64_t> decimal(std::string_view text, uint64_t max) {
  if (!all_digits(text) || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// UTF-8 that may hold NUL characters, as a command line does between its arguments.
bool is_utf8(const std::string& text) {
  // g_utf8_validate_len rejects a NUL inside the given length, so each stretch between NULs is
  // checked alone. For "ab", NUL, "c" the stretches start at 0 and 3; the next start, 5, is past
  // the size of 4 and ends the loop.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (!g_utf8_validate_len(text.data() + start, end - start, nullptr)) return false;
    start = end + 1;
  }
  return true;
}

// The search path when PATH is unset.
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

}  // namespace

json tcp_ping(const std::string& host, uint16_t port) {
  platform::print_line("tcp_ping called with host: " + host + ", port: " + std::to_string(port));
  addrinfo hints{};
  // AF_UNSPEC admits IPv4 and IPv6 alike, and SOCK_STREAM keeps the same address from being listed
  // once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddrInfo resolved;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &resolved.list);
  if (rc != 0) {
    // EAI_SYSTEM only says that the real cause is in errno; the other codes have their own texts.
    std::string cause = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return json{{"success", false}, {"latency_ms", nullptr}, {"message", "地址解析失败: " + cause}};
  }
  if (!resolved.list) {
    platform::print_line("No valid address found");
    return json{{"success", false}, {"latency_ms", nullptr}, {"message", "未能解析到有效的地址"}};
  }
  const addrinfo* target = resolved.list;
  platform::print_line("Using address: " + address_text(target));

  std::vector<long long> times;
  int attempts = 0;
  auto start = Clock::now();
  // The two seconds are checked only before an attempt. One that starts at 1.9 s and times out
  // after 5 s ends near 6.9 s, so a caller must allow for more than two seconds.
  while (Clock::now() - start < std::chrono::seconds(2)) {
    ++attempts;
    auto begun = Clock::now();
    // Declared inside the loop, so each connection is closed at the end of its round, after the
    // pause, and the next round opens a new one.
    std::unique_ptr<Socket> connection;
    int error = connect_within(target, std::chrono::seconds(5), connection);
    if (error == 0) {
      times.push_back(whole_ms(Clock::now() - begun));
    } else {
      platform::print_line(std::string("Connection failed: ") + std::strerror(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Also keeps the division and the min/max lookups below away from an empty list.
  if (times.empty()) {
    return json{{"success", false},
                {"latency_ms", 0},
                {"message", "所有连接测试均失败"},
                {"total_tests", attempts},
                {"successful_tests", 0}};
  }
  long long sum = 0;
  for (auto t : times) sum += t;
  // Whole division drops the fraction: 3, 4 and 4 ms average to 3. Failed attempts count in
  // total_tests but not here.
  long long avg = sum / static_cast<long long>(times.size());
  long long min = *std::min_element(times.begin(), times.end());
  long long max = *std::max_element(times.begin(), times.end());
  platform::print_line("Connection successful, average latency: " + std::to_string(avg) + "ms");
  return json{{"success", true},
              {"latency_ms", avg},
              {"message", "测试完成，平均延迟 " + std::to_string(avg) + "ms (最小: " + std::to_string(min) +
                              "ms, 最大: " + std::to_string(max) + "ms)"},
              {"total_tests", attempts},
              {"successful_tests", times.size()},
              {"min_latency", min},
              {"max_latency", max}};
}

Result<json> test_network_connection() {
  bool bypass = platform::env_switch_on("BYPASS_PROXY");
  const std::pair<const char*, std::string> targets[] = {
      {"Pelimor API", shell::endpoint("dev_api") + "/frp/api/getUserInfo"},
      {"Baidu", shell::endpoint("internet_probe")},
      {"Tovik API", shell::endpoint("operator_api")},
      {"GitHub", shell::endpoint("code_host_api")},
      {"Google DNS", shell::endpoint("public_dns")},
  };
  http::Client client;
  json tests = json::array();
  for (const auto& [name, url] : targets) {
    http::Request request;
    request.url = url;
    request.bypass_proxy = bypass;
    std::optional<long> status;
    Clock::duration head_after{};
    auto sent = Clock::now();
    // The callback writes to locals of this round by reference, so the request must not outlive
    // the round. Any status counts as reached, a 404 too.
    request.on_response = [&](long code, std::optional<uint64_t>) {
      status = code;
      head_after = Clock::now() - sent;
    };
    request.on_chunk = [](std::string_view) { return false; };  // the head is enough
    auto response = client.send(request);
    // Covers a response for which the callback above did not run; the time is then that of the
    // whole exchange.
    if (!status && response) {
      status = response->status;
      head_after = Clock::now() - sent;
    }
    // The status decides, not the result of send: once a head has arrived, an error from breaking
    // off the body does not matter. Without a status, send must have failed, so reading its error
    // below is valid.
    if (status) {
      tests.push_back(
          {{"name", name}, {"url", url}, {"success", true}, {"status", *status}, {"latency_ms", whole_ms(head_after)}});
    } else {
      tests.push_back({{"name", name},
                       {"url", url},
                       {"success", false},
                       {"error", response.error()},
                       {"latency_ms", whole_ms(Clock::now() - sent)}});
    }
  }
  return json{{"bypass_proxy", bypass}, {"tests", std::move(tests)}};
}

void to_json(json& j, const LocalPortEntry& entry) {
  j = json{{"port", entry.port},
           {"pid", entry.pid ? json(*entry.pid) : json(nullptr)},
           {"process", entry.process ? json(*entry.process) : json(nullptr)}};
}

void to_json(json& j, const LocalPortsReport& report) { j = json{{"tcp", report.tcp}, {"udp", report.udp}}; }

// A missing directory gives an empty table, and one unreadable process does not spoil the rest.
// The directory is a parameter, so a prepared tree can stand in for /proc.
std::map<uint32_t, std::string> process_names(const std::string& proc_dir) {
  std::map<uint32_t, std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_dir, ec), end;
  // increment(ec) reports an error through ec where ++ would throw; the loop then ends with the
  // names gathered so far.
  for (; !ec && it != end; it.increment(ec)) {
    auto pid = decimal(it->path().filename().string(), UINT32_MAX);
    if (!pid) continue;
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    // A process may exit between the listing and this open, so a failed open just skips it.
    if (!in) continue;
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !is_utf8(cmdline)) continue;
    // The arguments are separated by NULs and the first is the program: "/usr/bin/foo", NUL, "-x"
    // becomes "foo". An empty command line, as kernel threads have, is stored as an empty name.
    std::string name = cmdline.substr(0, cmdline.find('\0'));
    auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    names[static_cast<uint32_t>(*pid)] = name;
  }
  return names;
}

LocalPortsReport parse_netstat(const std::string& output, const std::map<uint32_t, std::string>& names) {
  LocalPortsReport report;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fields = fields_of(line);
    // Drops short lines such as blank ones. The column heading has enough fields, but its fourth
    // is "Local" without a colon, so it falls out below.
    if (fields.size() < 6) continue;
    g_autofree gchar* lowered = g_ascii_strdown(fields[0].c_str(), -1);
    std::string protocol = lowered;
    // UDP rows usually leave the state column empty, which moves the owner one field forward:
    // "1234/foo" is field 6 after LISTEN, and field 5 without a state.
    const std::string& owner = fields.size() >= 7 ? fields[6] : fields[5];
    const std::string& local = fields[3];
    // The last colon, because IPv6 addresses contain colons themselves: ":::22" gives port 22.
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    auto port = decimal(std::string_view(local).substr(colon + 1), 65535);
    if (!port) continue;

    LocalPortEntry entry;
    entry.port = static_cast<uint16_t>(*port);
    // "1234/foo" gives 1234. A "-" owner is no number, so the port is still listed, without pid or
    // process.
    if (auto pid = decimal(std::string_view(owner).substr(0, owner.find('/')), UINT32_MAX)) {
      entry.pid = static_cast<uint32_t>(*pid);
      if (auto name = names.find(*entry.pid); name != names.end()) entry.process = name->second;
    }
    // The prefix test puts tcp6 with tcp and udp6 with udp.
    if (protocol.starts_with("tcp")) {
      report.tcp.push_back(entry);
    } else if (protocol.starts_with("udp")) {
      report.udp.push_back(entry);
    }
  }
  return report;
}

Result<LocalPortsReport> get_local_ports() {
  auto found = platform::find_program("netstat", platform::env_read("PATH").value_or(kDefaultSearchPath));
  if (!found) return fail(std::strerror(ENOENT));
  const std::string program = found->string();
  std::vector<std::string> environment = platform::env_snapshot();
  // The pointers lead into the strings of environment, and argv into arg0 and arg1, so none of
  // these may change or go away before the spawn returns. Both arrays must end with a null
  // pointer.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = "-tunlp";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  gchar* out = nullptr;
  g_autoptr(GError) error = nullptr;
  // No search flag is given, as argv[0] already holds the path found above.
  if (!g_spawn_sync(nullptr, argv, envp.data(), G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, nullptr,
                    &error)) {
    return fail(error->message);
  }
  g_autofree gchar* owned = out;
  std::string text = platform::utf8_lossy(owned ? owned : "");
  return parse_netstat(text, process_names());
}

}  // namespace pq::access
