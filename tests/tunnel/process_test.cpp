/*
 * Runs starts, status queries and stops of tunnel clients against real child processes, with a
 * shell script in the data directory playing the client. A test writes the script, starts it under
 * an id, then follows it through recorded events, the shared process table and the state of the
 * process itself. The table is shared with the code under test, so it is read under its mutex. An
 * id stays taken from the start's look-up until a status query or a stop clears it, or the start
 * fails, and most expectations here turn on that rule.
 */
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/common/environment.h"
#include "platform/common/files.h"
#include "shell/config.h"
#include "support.h"
#include "tunnel/process_table.h"
#include "tunnel/start.h"
#include "tunnel/status.h"

namespace pq::tunnel {
namespace {

using platform::UniqueFd;

using namespace testing;

// The stop-all tests signal every process named like the real client; these use another name.
constexpr const char* kClient = "frpc_test_client";

class TunnelProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment the tests are run from may set these; they would change the client's command
    // line or its proxies.
    for (const char* name : {"USE_DOH", "FRPC_DEBUG", "FRPC_FORCE_TLS", "DOH_ADDR", "BYPASS_PROXY"}) ::unsetenv(name);
    write_settings(kClient);
  }
  void TearDown() override {
    // Scripts such as kRunForever do not end by themselves, so what is still recorded is killed
    // here. The proxy variables are process-wide and would otherwise reach the clients of later
    // tests.
    kill_recorded_processes();
    for (const char* name : {"HTTP_PROXY", "all_proxy", "BYPASS_PROXY"}) ::unsetenv(name);
  }

  void client(const std::string& body) { write_script(data.dir / kClient, body); }
  // Gives 0 both when the id has no entry and when its start is still under way, since such an
  // entry has no pid yet. A test that must tell the two apart looks in the table itself.
  static pid_t recorded_pid(const std::string& id) {
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(id);
    return it == table.entries.end() ? 0 : it->second.pid;
  }
  static bool recorded(const std::string& id) { return recorded_pid(id) != 0; }

  DataDir data;
  EventRecorder events;
};

// The trap is set before the echo, so once the line "started" has arrived the script is known to
// ignore SIGTERM.
constexpr const char* kRunForever = "trap '' TERM\necho started\nwhile :; do sleep 0.2; done";

TEST_F(TunnelProcess, StreamsBothOutputsLineByLine) {
  client(
      "echo '启动成功 [tcp_1] start proxy success'\n"
      "printf 'crlf line\\r\\n'\n"
      "printf '\\377\\376 not utf-8\\n'\n"
      "echo 'after the bad line'\n"
      "printf '\\n'\n"
      "printf 'carriage\\rinside\\n'\n"
      "echo 'login failed' >&2\n"
      "printf 'err crlf\\r\\n' >&2\n"
      "printf 'no line end'\n");
  auto answer = start_frpc_instance("12", "tok", "12");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), "启动成功");
  // The script writes nine lines, but the one that is not UTF-8 gives no event: six from standard
  // output and two from standard error remain.
  ASSERT_TRUE(events.wait_for_count("frpc-log-12", 8));

  std::vector<std::string> out, err;
  // The two outputs are separate streams with no fixed order between them, so the lines are sorted
  // by the error prefix and order is checked within each stream only.
  for (const auto& m : events.messages("frpc-log-12")) (m.starts_with("错误: ") ? err : out).push_back(m);
  EXPECT_EQ(out, (std::vector<std::string>{"启动成功 [tcp_1] start proxy success", "crlf line", "after the bad line",
                                           "", "carriage\rinside", "no line end"}));
  EXPECT_EQ(err, (std::vector<std::string>{"错误: login failed", "错误: err crlf"}));
}

TEST_F(TunnelProcess, LinesUpToTheBoundArriveWhole) {
  // The first line is exactly kMaxOutputLine bytes long, which shows that the bound itself still
  // counts as whole.
  client("head -c " + std::to_string(kMaxOutputLine) + " /dev/zero | tr '\\0' 'x'; echo; echo tail");
  ASSERT_TRUE(start_frpc_instance("3", "tok", "3"));
  ASSERT_TRUE(events.wait_for_count("frpc-log-3", 2));
  auto lines = events.messages("frpc-log-3");
  EXPECT_EQ(lines[0], std::string(kMaxOutputLine, 'x'));
  EXPECT_EQ(lines[1], "tail");
}

TEST_F(TunnelProcess, PassesTheCommandLineAndNamesEventsAfterTheId) {
  ::setenv("USE_DOH", "false", 1);
  ::setenv("DOH_ADDR", "dns.pub", 1);
  ::setenv("FRPC_DEBUG", "true", 1);
  client("echo \"$*\"");
  ::testing::internal::CaptureStdout();
  // The id and the tunnel number differ on purpose: events must be named after "7", while -p must
  // carry "99".
  auto answer = start_frpc_instance("7", "user-secret", "99");
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(events.wait_for_count("frpc-log-7", 1));
  // USE_DOH is set to "false" and --use-doh is still expected, so that value does not turn the
  // option off.
  EXPECT_EQ(events.messages("frpc-log-7")[0], "-u user-secret -p 99 --debug --use-doh --doh-addr dns.pub");
  EXPECT_TRUE(events.messages("frpc-log-99").empty());
  // The launcher prints the command line it runs; the token must not show up there, though the
  // other arguments do.
  EXPECT_EQ(printed.find("user-secret"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"-p\" \"99\""), std::string::npos) << printed;
}

TEST_F(TunnelProcess, BypassEmptiesProxiesForTheChildOnly) {
  ASSERT_TRUE(platform::env_write("HTTP_PROXY", "http://proxy.invalid:3128"));
  ASSERT_TRUE(platform::env_write("all_proxy", "socks5://proxy.invalid:1080"));
  ASSERT_TRUE(platform::env_write("BYPASS_PROXY", "true"));
  // The eval expands, for example, ${HTTP_PROXY-unset}, which gives "unset" only for a variable
  // that does not exist. A line ending in "=[]" therefore proves the variable is present and
  // empty, also for the six names the test did not set.
  client(
      "for v in HTTP_PROXY HTTPS_PROXY http_proxy https_proxy NO_PROXY no_proxy ALL_PROXY all_proxy; do\n"
      "  eval \"val=\\${$v-unset}\"; echo \"$v=[$val]\"\n"
      "done");
  ASSERT_TRUE(start_frpc_instance("5", "tok", "5"));
  ASSERT_TRUE(events.wait_for_count("frpc-log-5", 8));
  for (const auto& line : events.messages("frpc-log-5")) EXPECT_TRUE(line.ends_with("=[]")) << line;
  // The emptying must happen in the child's copy of the environment; the launcher's own values
  // stay as they were.
  EXPECT_EQ(platform::env_read("HTTP_PROXY"), "http://proxy.invalid:3128");
  EXPECT_EQ(platform::env_read("all_proxy"), "socks5://proxy.invalid:1080");
}

TEST_F(TunnelProcess, WithoutBypassTheChildSeesTheLaunchersProxy) {
  ASSERT_TRUE(platform::env_write("HTTP_PROXY", "http://proxy.invalid:3128"));
  client("echo \"[$HTTP_PROXY]\"");
  ASSERT_TRUE(start_frpc_instance("6", "tok", "6"));
  ASSERT_TRUE(events.wait_for_count("frpc-log-6", 1));
  EXPECT_EQ(events.messages("frpc-log-6")[0], "[http://proxy.invalid:3128]");
}

TEST_F(TunnelProcess, ClientThatExitsAtOnceStillStartsAndIsReapedByTheStatusQuery) {
  client("echo bye; exit 3");
  auto answer = start_frpc_instance("8", "tok", "8");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value(), "启动成功");
  pid_t pid = recorded_pid("8");
  ASSERT_GT(pid, 0);
  // A zombie has ended but has not been waited for, so this also shows that nothing reaped the
  // client before the status query.
  ASSERT_TRUE(eventually([&] { return is_zombie(pid); }));
  // Until a status query, the ended client keeps its id taken.
  EXPECT_EQ(start_frpc_instance("8", "tok", "8").error(), kAlreadyRunning);
  EXPECT_FALSE(check_frpc_status("8"));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(recorded("8"));
  // The first query reaped the client and dropped its entry; this one finds no entry at all and
  // must give the same answer.
  EXPECT_FALSE(check_frpc_status("8"));
  EXPECT_TRUE(start_frpc_instance("8", "tok", "8"));
}

TEST_F(TunnelProcess, StatusOfARunningClientKeepsItsEntry) {
  client(kRunForever);
  ASSERT_TRUE(start_frpc_instance("1", "tok", "1"));
  pid_t pid = recorded_pid("1");
  EXPECT_TRUE(check_frpc_status("1"));
  EXPECT_TRUE(check_frpc_status("1"));
  EXPECT_EQ(recorded_pid("1"), pid);
  EXPECT_FALSE(check_frpc_status("0"));
  // Ids are compared exactly: the trailing space makes this another, unknown tunnel.
  EXPECT_FALSE(check_frpc_status("1 "));
}

TEST_F(TunnelProcess, StopKillsAClientThatIgnoresTerminateAndReapsIt) {
  client(kRunForever);
  ASSERT_TRUE(start_frpc_instance("1", "tok", "1"));
  ASSERT_TRUE(events.wait_for_count("frpc-log-1", 1));  // its trap is in place
  pid_t pid = recorded_pid("1");
  auto stopped = stop_frpc_instance("1");
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(check_frpc_status("1"));
  EXPECT_EQ(stop_frpc_instance("1").error(), kNoSuchProcess);
  // Polled, because the entry is gone when the stop returns but the process may take a moment
  // longer to disappear.
  EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "killed client left as a zombie";
}

TEST_F(TunnelProcess, StopOfAnEndedClientAnswersNull) {
  client("exit 0");
  ASSERT_TRUE(start_frpc_instance("2", "tok", "2"));
  pid_t pid = recorded_pid("2");
  ASSERT_TRUE(eventually([&] { return is_zombie(pid); }));
  // The client is already a zombie, yet its entry is still there, so the stop succeeds and clears
  // it. Only the second stop finds nothing.
  EXPECT_TRUE(stop_frpc_instance("2"));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_EQ(stop_frpc_instance("2").error(), kNoSuchProcess);
}

TEST_F(TunnelProcess, OverlappingStartsOfOneIdStartOneClient) {
  client(kRunForever);
  for (int round = 0; round < 20; ++round) {
    // A new id for each round, as the client of the round before still runs and would get both
    // starts refused.
    std::string id = "r" + std::to_string(round);
    std::barrier sync(2);
    std::string answers[2];
    auto start = [&](int i) {
      // Lets both threads go together, so that their look-ups in the table have a real chance to
      // overlap.
      sync.arrive_and_wait();
      auto r = start_frpc_instance(id, "tok", id);
      answers[i] = r ? r.value() : r.error();
    };
    std::thread a(start, 0), b(start, 1);
    a.join();
    b.join();
    // Either thread may win, so the answers are compared without regard to order: one success and
    // one refusal.
    std::multiset<std::string> got{answers[0], answers[1]};
    EXPECT_EQ(got, (std::multiset<std::string>{"启动成功", kAlreadyRunning})) << "round " << round;
  }
  // Every started client is recorded, so none runs on out of reach.
  kill_recorded_processes();
}

// A start holds its id from the look-up on: while it loads the settings (held here), a
// status query sees the tunnel as running and a second start is refused.
TEST_F(TunnelProcess, AStartUnderWayCountsAsRunning) {
  client(kRunForever);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto holder = std::async(std::launch::async, [&] {
    return shell::update_config([&](shell::Config&) {
      entered.set_value();
      // The time limit lets the test end even if an assertion returns before the release: the
      // futures of std::async wait in their destructors.
      released.wait_for(std::chrono::seconds(20));
    });
  });
  // The first start may begin only once the settings are held, or it could load them and finish
  // before the test looks.
  entered.get_future().wait();
  auto first = std::async(std::launch::async, [] { return start_frpc_instance("1", "tok", "1"); });
  auto taken = [] {
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    return table.entries.contains("1");
  };
  // The entry must appear while the settings are still held, which shows that the id is claimed
  // before they are loaded.
  ASSERT_TRUE(eventually(taken));
  EXPECT_EQ(recorded_pid("1"), 0) << "the start should still be under way";
  EXPECT_TRUE(check_frpc_status("1"));
  EXPECT_TRUE(check_frpc_status("1"));
  // Asked on a thread of its own: a start let through would wait for the settings too.
  auto second = std::async(std::launch::async, [] { return start_frpc_instance("1", "tok", "1"); });
  // Ten seconds is less than the twenty the holder waits, so an answer within that time came while
  // the settings were held. A start that was let through would still be blocked.
  auto refused = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(holder.get());
  auto second_answer = second.get();
  EXPECT_TRUE(refused);
  EXPECT_EQ(second_answer ? second_answer.value() : second_answer.error(), kAlreadyRunning);
  auto answer = first.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_GT(recorded_pid("1"), 0);
  EXPECT_TRUE(check_frpc_status("1"));
}

TEST_F(TunnelProcess, EventNamesWithForbiddenCharactersLoseTheOutputOnly) {
  client("echo one; echo two; exit 0");
  // The space in the id makes the event name invalid. The start must still succeed and the client
  // must still run to its end; only its lines are lost.
  auto answer = start_frpc_instance("a b", "tok", "1");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(recorded("a b"));
  pid_t pid = recorded_pid("a b");
  ASSERT_TRUE(eventually([&] { return is_zombie(pid); }));
  EXPECT_FALSE(check_frpc_status("a b"));
  for (const auto& e : events.events()) EXPECT_FALSE(e.name.starts_with("frpc-log")) << e.name;
}

// Libraries of the launcher open descriptors without close-on-exec (the web engine's
// /dev/urandom, for one); a client gets only its standard input, output and error.
TEST_F(TunnelProcess, ClientInheritsOnlyTheThreeStandardDescriptors) {
  UniqueFd leaked(::open("/dev/urandom", O_RDONLY));
  ASSERT_TRUE(leaked);
  // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off, so a descriptor
  // far above the usual ones is tried too.
  UniqueFd high(::fcntl(leaked.get(), F_DUPFD, 200));
  ASSERT_TRUE(high);
  // The shell lists its own descriptors; it keeps its script open besides the three.
  client("ls -l /proc/$$/fd/\necho end");
  ASSERT_TRUE(start_frpc_instance("9", "tok", "9"));
  // The script prints "end" after the listing on the same output, so once it arrives the listing
  // is complete.
  ASSERT_TRUE(events.wait_until([](const std::vector<Event>& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const Event& e) { return e.name == "frpc-log-9" && e.payload["message"] == "end"; });
  }));
  const std::string script = (data.dir / kClient).string();
  std::set<std::string> inherited;
  for (const auto& line : events.messages("frpc-log-9")) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos || line.substr(arrow + 4) == script) continue;
    // In a line ending "00:00 1 -> pipe:[7]" the last space before the arrow stands ahead of the
    // number, which gives "1 -> pipe:[7]". Lines without an arrow, such as the total, were skipped
    // above.
    auto number = line.rfind(' ', arrow - 1);
    inherited.insert(line.substr(number + 1, arrow - number - 1) + " -> " + line.substr(arrow + 4));
  }
  std::set<std::string> numbers;
  // Only the numbers are compared, since the targets differ from run to run; the full pairs go
  // into the failure message.
  for (const auto& fd : inherited) numbers.insert(fd.substr(0, fd.find(' ')));
  EXPECT_EQ(numbers, (std::set<std::string>{"0", "1", "2"})) << ::testing::PrintToString(inherited);
}

struct StartFailure {
  const char* what;
  std::function<void(const fs::path& dir)> prepare;
  // Only the beginning of the error is compared, so a case need not spell out details that follow
  // it.
  std::string error_prefix;
};

class StartFailures : public TunnelProcess, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, StartNothingAndLeaveTheIdFree) {
  // Runs after SetUp, which has named kClient in the settings but written no script. The "client
  // file removed" case therefore has nothing to prepare.
  GetParam().prepare(data.dir);
  auto answer = start_frpc_instance("4", "tok", "4");
  ASSERT_FALSE(answer) << GetParam().what;
  EXPECT_TRUE(answer.error().starts_with(GetParam().error_prefix)) << GetParam().what << ": " << answer.error();
  auto& table = frpc_processes();
  std::lock_guard lock(table.mutex);
  // A start claims its id before it loads the settings, so each failure has to give the entry
  // back. One left behind would make the next start answer kAlreadyRunning.
  EXPECT_FALSE(table.entries.contains("4")) << GetParam().what;
}

// A missing file name and an empty one fail differently: without a name there is no client to look
// for, while an empty name leads to the data directory itself, which exists but cannot be
// executed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailures,
    ::testing::Values(
        StartFailure{"fresh settings without a file name", [](const fs::path&) { write_settings(std::nullopt); },
                     kClientMissing},
        StartFailure{"client file removed", [](const fs::path&) {}, kClientMissing},
        StartFailure{"empty file name names the data directory", [](const fs::path&) { write_settings(""); },
                     "Permission denied"},
        StartFailure{"client not executable",
                     [](const fs::path& dir) { write_file(dir / kClient, "#!/bin/sh\necho hi\n", fs::perms(0644)); },
                     "Permission denied"},
        StartFailure{"directory at the client path", [](const fs::path& dir) { fs::create_directories(dir / kClient); },
                     "Permission denied"},
        StartFailure{"settings file broken",
                     [](const fs::path& dir) { write_file(dir / "config.json", "{\"config_version\": -1}"); },
                     "解析配置文件失败: "}));

}  // namespace
}  // namespace pq::tunnel
