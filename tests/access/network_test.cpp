/*
 * Checks the network commands against sockets, files and servers that the tests set up themselves.
 * tcp_ping runs against ports held open on loopback; the port listing is tested in parts, first
 * the netstat text and the process names, then the whole call; the connection check runs against
 * the loopback servers with and without a proxy. Several tests change the search path, the working
 * folder or proxy variables, which belong to the whole process, and put them back at the end.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "access/network.h"
#include "loopback.h"
#include "platform/common/environment.h"

namespace pq::access {
namespace {

using nlohmann::json;
using testing::Loopback;
namespace fs = std::filesystem;

// A socket bound to a loopback address at a port the system picks.
struct BoundSocket {
  int fd = -1;
  uint16_t port = 0;
  // The zeroed address leaves the port at 0, which asks the system to choose one; getsockname then
  // reads back the choice. With listening false a TCP port is taken but refuses connections.
  BoundSocket(int family, int type, bool listening) {
    fd = ::socket(family, type, 0);
    sockaddr_storage storage{};
    // Set in both branches: bind needs the exact size of the family's address, and getsockname
    // reads and updates it.
    socklen_t len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&storage), len), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd, 128), 0);
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  // The port stays taken until here, so the object has to live as long as the test uses the
  // number.
  ~BoundSocket() {
    if (fd >= 0) ::close(fd);
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs over IPv4 and IPv6. The number of attempts is not fixed, so it is taken from the report and
// the other values are compared with it.
TEST(TcpPing, ListeningPortConnectsEveryTime) {
  const std::pair<int, std::string> cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
  for (const auto& [family, host] : cases) {
    SCOPED_TRACE(host);
    BoundSocket listener(family, SOCK_STREAM, true);
    ::testing::internal::CaptureStdout();
    auto report = tcp_ping(host, listener.port);
    auto lines = lines_of(::testing::internal::GetCapturedStdout());
    std::string port = std::to_string(listener.port);
    // The console shows the host as it was passed, but puts an IPv6 address in brackets once a
    // port follows it.
    std::string shown = family == AF_INET6 ? "[::1]:" + port : "127.0.0.1:" + port;

    EXPECT_EQ(report["success"], true);
    int total = report["total_tests"];
    EXPECT_GE(total, 1);
    EXPECT_EQ(report["successful_tests"], total);
    long long avg = report["latency_ms"], min = report["min_latency"], max = report["max_latency"];
    // On loopback a connection may take 0 ms, so just the order of the three values is checked.
    EXPECT_LE(min, avg);
    EXPECT_LE(avg, max);
    EXPECT_EQ(report["message"], "测试完成，平均延迟 " + std::to_string(avg) + "ms (最小: " + std::to_string(min) +
                                     "ms, 最大: " + std::to_string(max) + "ms)");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "tcp_ping called with host: " + host + ", port: " + port,
                         "Using address: " + shown,
                         "Connection successful, average latency: " + std::to_string(avg) + "ms",
                     }));
  }
}

TEST(TcpPing, ClosedPortReportsEveryAttemptFailed) {
  // Bound but not listening: connections are refused, and the port can neither be taken by a
  // server of a test running beside this one nor be picked as a connection's own source port
  // (which would connect to itself).
  BoundSocket probe(AF_INET, SOCK_STREAM, false);
  uint16_t port = probe.port;
  ::testing::internal::CaptureStdout();
  auto report = tcp_ping("127.0.0.1", port);
  auto lines = lines_of(::testing::internal::GetCapturedStdout());
  int total = report["total_tests"];
  EXPECT_GE(total, 2) << "attempts repeat for the whole window";
  EXPECT_EQ(report, (json{{"success", false},
                          {"latency_ms", 0},
                          {"message", "所有连接测试均失败"},
                          {"total_tests", total},
                          {"successful_tests", 0}}));
  // Two lines come before the attempts, and each attempt adds one: five attempts make seven lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(total) + 2);
  for (size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i], "Connection failed: Connection refused");
}

// The ending .invalid is reserved and does not resolve. No attempt is made then, so the latency is
// null and the counts are absent, unlike a refused port, which reports 0 and its counts.
TEST(TcpPing, UnresolvableHostHasNoCounts) {
  auto report = tcp_ping("no-such-host.invalid", 80);
  EXPECT_EQ(report["success"], false);
  EXPECT_TRUE(report["latency_ms"].is_null());
  EXPECT_TRUE(report["message"].get<std::string>().starts_with("地址解析失败: ")) << report.dump();
  EXPECT_FALSE(report.contains("total_tests"));
  EXPECT_FALSE(report.contains("successful_tests"));
}

TEST(LocalPorts, NetstatLinesBecomeEntries) {
  // The port is what follows the last colon, so ":::22" gives 22. Rows are dropped when the port
  // is "*", missing or above 65535, when the protocol is raw, or when columns are missing. "TCP"
  // in capitals and a line ending in CR are accepted. UDP rows have no state, so their pid stands
  // one column earlier.
  const std::string output =
      "Active Internet connections (only servers)\n"
      "Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name\n"
      "tcp        0      0 127.0.0.1:631           0.0.0.0:*               LISTEN      812/cupsd\r\n"
      "tcp6       0      0 :::22                   :::*                    LISTEN      812/sshd: /usr/sbin\n"
      "udp        0      0 127.0.0.53:53           0.0.0.0:*                           -\n"
      "udp6       0      0 :::5353                 :::*                                999/avahi\n"
      "\n"
      "tcp        0      0 0.0.0.0:*               0.0.0.0:*               LISTEN      1/init\n"
      "tcp        0      0 nocolon                 0.0.0.0:*               LISTEN      1/init\n"
      "tcp        0      0 0.0.0.0:70000           0.0.0.0:*               LISTEN      1/init\n"
      "raw        0      0 0.0.0.0:1               0.0.0.0:*               7           1/init\n"
      "TCP        0      0 0.0.0.0:8080            0.0.0.0:*               LISTEN      abc/x\n"
      "tcp 0 0 0.0.0.0:9\n";
  // Names come from this map and not from the last column: pid 812 is "sshd" although the first
  // row says cupsd, and 999 has no name because the map lacks it. The pid "abc" becomes null, but
  // its port is kept.
  auto report = parse_netstat(output, {{812, "sshd"}, {1, "init"}});
  EXPECT_EQ(json(report), json::parse(R"({
    "tcp": [{"port": 631, "pid": 812, "process": "sshd"},
            {"port": 22, "pid": 812, "process": "sshd"},
            {"port": 8080, "pid": null, "process": null}],
    "udp": [{"port": 53, "pid": null, "process": null},
            {"port": 5353, "pid": 999, "process": null}]
  })"));
}

// Builds a small folder in the shape of /proc. The name is the last path part of the first
// argument, so "/usr/bin/frpc_linux_amd64" gives "frpc_linux_amd64" and the arguments after it do
// not appear.
TEST(LocalPorts, ProcessNamesComeFromTheCommandLine) {
  auto proc = fs::temp_directory_path() / ("pq-proc-" + std::to_string(::getpid()));
  fs::create_directories(proc);
  // Without a command line the folder is made but has no cmdline file.
  auto entry = [&](const std::string& name, std::optional<std::string> cmdline) {
    fs::create_directories(proc / name);
    if (cmdline) std::ofstream(proc / name / "cmdline", std::ios::binary) << *cmdline;
  };
  // The length is given because the text contains zero bytes, at the first of which a plain
  // literal would end.
  entry("10", std::string("/usr/bin/frpc_linux_amd64\0-u\0secret\0", 35));
  entry("11", "");
  entry("12", std::string("plain\0", 6));
  entry("13", "\xFF\xFE/bin/bad");
  entry("14", std::nullopt);
  entry("self", std::string("/bin/sh\0", 8));
  auto names = process_names(proc.string());
  fs::remove_all(proc);
  // An empty command line gives an empty name, whereas a missing file or one that is not UTF-8
  // gives no entry. "self" is left out because it is not a number.
  EXPECT_EQ(names, (std::map<uint32_t, std::string>{{10, "frpc_linux_amd64"}, {11, ""}, {12, "plain"}}));
  EXPECT_TRUE(process_names((proc / "missing").string()).empty());
}

TEST(LocalPorts, FindsThePortsThisProcessListensOn) {
  BoundSocket tcp(AF_INET, SOCK_STREAM, true);
  // A UDP socket does not listen, so being bound is enough for it to be reported.
  BoundSocket udp(AF_INET6, SOCK_DGRAM, false);
  auto report = get_local_ports();
  ASSERT_TRUE(report.ok()) << report.error();
  auto find = [](const std::vector<LocalPortEntry>& list, uint16_t port) -> std::optional<LocalPortEntry> {
    for (const auto& e : list) {
      if (e.port == port) return e;
    }
    return std::nullopt;
  };
  for (const auto& [found, port] :
       {std::pair{find(report->tcp, tcp.port), tcp.port}, std::pair{find(report->udp, udp.port), udp.port}}) {
    // Checked before the privilege test, so finding the ports is covered for an ordinary user too.
    // The loop below relies on both entries being present.
    ASSERT_TRUE(found.has_value()) << port;
  }
  // netstat names the owners of sockets only to root.
  if (::geteuid() != 0) GTEST_SKIP() << "the owning process is checked only when run as root";
  for (const auto& found : {find(report->tcp, tcp.port), find(report->udp, udp.port)}) {
    EXPECT_EQ(found->pid, static_cast<uint32_t>(::getpid()));
    // The name of the test binary itself; renaming the build target means changing it here.
    EXPECT_EQ(found->process, "pq_access_tests");
  }
}

TEST(LocalPorts, MissingNetstatIsTheSystemError) {
  auto saved = platform::env_read("PATH");
  auto root = fs::temp_directory_path() / ("pq-empty-path-" + std::to_string(::getpid()));
  fs::create_directories(root / "empty");
  // A netstat in the working folder or a relative folder of PATH is not the system's.
  for (const fs::path& dir : {root, root / "bin"}) {
    fs::create_directories(dir);
    // The script prints a valid row, so running it by mistake would give a successful report and
    // fail the test.
    std::ofstream(dir / "netstat") << "#!/bin/sh\necho 'tcp 0 0 127.0.0.1:1 0.0.0.0:* LISTEN 1/x'\n";
    fs::permissions(dir / "netstat", fs::perms::owner_all);
  }
  const fs::path before = fs::current_path();
  fs::current_path(root);
  // An empty element of PATH means the current folder. "bin:" thus names the relative folder bin
  // and then the working folder, and ":bin" the same two in reverse; both hold a netstat that must
  // not be run.
  for (const std::string& path : {(root / "empty").string(), std::string("bin:"), std::string(":bin")}) {
    ASSERT_TRUE(platform::env_write("PATH", path).ok());
    auto report = get_local_ports();
    ASSERT_FALSE(report.ok()) << path;
    EXPECT_EQ(report.error(), "No such file or directory") << path;
  }
  // Left before the folder is deleted, so that the process does not stay in a folder that no
  // longer exists.
  fs::current_path(before);
  ASSERT_TRUE(platform::env_write("PATH", saved.value_or("/usr/bin:/bin")).ok());
  fs::remove_all(root);
}

class ConnectionTest : public ::testing::Test {
 protected:
  // The fixture has already saved the environment when this runs, so these changes are undone with
  // it. A no_proxy setting could exempt the loopback address and let requests past the proxy.
  void SetUp() override {
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    Loopback::get().serve([](const httplib::Request& req, httplib::Response& res) {
      // The first target answers 401 and must still count as reached, since the check is about the
      // connection and not the status.
      res.status = req.path == "/frp/api/getUserInfo" ? 401 : 200;
      res.set_content(std::string(1 << 16, 'x'), "text/plain");
    });
  }
  pq::testing::SavedProxyEnvironment saved_;
};

TEST_F(ConnectionTest, ProbesTheFiveTargetsInOrder) {
  // The proxy address is one where no server is expected. Probes that use the proxy therefore
  // fail, and those that bypass it succeed.
  ASSERT_TRUE(platform::env_write("http_proxy", "http://127.0.0.1:1").ok());
  auto& loopback = Loopback::get();
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"Pelimor API", loopback.base("dev_api") + "/frp/api/getUserInfo"},
      {"Baidu", loopback.base("internet_probe")},
      {"Tovik API", loopback.base("operator_api")},
      {"GitHub", loopback.base("code_host_api")},
      {"Google DNS", loopback.base("public_dns")}};
  for (bool bypass : {true, false}) {
    SCOPED_TRACE(bypass);
    ASSERT_TRUE(platform::env_write("BYPASS_PROXY", bypass ? "true" : "false").ok());
    auto report = test_network_connection();
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(report->at("bypass_proxy"), bypass);
    const json& tests = report->at("tests");
    ASSERT_EQ(tests.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(tests[i]["name"], targets[i].first);
      EXPECT_EQ(tests[i]["url"], targets[i].second);
      EXPECT_TRUE(tests[i]["latency_ms"].is_number_integer());
      // Success follows the bypass setting for each target, and the report then carries either a
      // status or an error, not both.
      EXPECT_EQ(tests[i]["success"], bypass);
      if (bypass) {
        EXPECT_EQ(tests[i]["status"], i == 0 ? 401 : 200);
        EXPECT_FALSE(tests[i].contains("error"));
      } else {
        EXPECT_FALSE(tests[i]["error"].get<std::string>().empty());
        EXPECT_FALSE(tests[i].contains("status"));
      }
    }
  }
  auto seen = Loopback::get().seen();
  // All five come from the round that bypassed the proxy; the other round reached no server.
  ASSERT_EQ(seen.size(), 5u);
  const char* hosts[] = {"dev_api", "internet_probe", "operator_api", "code_host_api", "public_dns"};
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].host, hosts[i]);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "GET");
    // The probes must not identify the client or carry its sign-in, as three of the targets stand
    // for outside services.
    EXPECT_FALSE(request.has("User-Agent"));
    EXPECT_FALSE(request.has("Authorization"));
  }
}

}  // namespace
}  // namespace pq::access
