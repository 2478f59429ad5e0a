/*
 * Tests that stopping all clients goes by the program a process runs, including strays that are
 * not in the process table, and spares look-alikes and other users' processes. The clients are
 * endless shell scripts saved under the client's file name. A test waits until its scripts are
 * really running, triggers the stop, then reads exit statuses or the table to see what arrived.
 * Strays are reaped by the tests themselves, while teardown clears the recorded ones. The last
 * test checks the matching rule alone, on made-up process records.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/common/environment.h"
#include "platform/common/files.h"
#include "support.h"
#include "tunnel/child.h"
#include "tunnel/process_table.h"
#include "tunnel/start.h"
#include "tunnel/status.h"

namespace pq::tunnel {
namespace {

using platform::UniqueFd;

using namespace testing;

// Named like the real client, so stop-all finds it.
constexpr const char* kClient = "frpc_linux_amd64";

class StopAll : public ::testing::Test {
 protected:
  // The data member is constructed before SetUp runs, so the app directory already points at the
  // scratch folder when the settings are saved.
  void SetUp() override { write_settings(kClient); }
  // Runs even after a failed ASSERT, and while the members still exist, so recorded clients are
  // stopped before the fixture's directory goes. Strays are not covered: a test that starts one
  // must wait for it.
  void TearDown() override { kill_recorded_processes(); }

  // Copies the pid out under the table's lock. An absent id gives 0, which is no child's pid, so
  // tests can compare against it.
  static pid_t recorded_pid(const std::string& id) {
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(id);
    return it == table.entries.end() ? 0 : it->second.pid;
  }
  // Started from a script of our own, and returned once the kernel shows it running that
  // script: the spawn returns as soon as the new program's memory is in place, before its name
  // and arguments are, and a look at that moment would take it for something else.
  pid_t start_script(const std::vector<std::string>& argv) {
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    auto pid = spawn_child(argv, platform::env_snapshot(), ChildStreams{null.get(), null.get()});
    EXPECT_TRUE(pid) << pid.error();
    if (!pid) return 0;
    // Linux keeps 15 bytes of a process name, so the 16-character frpc_linux_amd64 shows up as
    // frpc_linux_amd6.
    const std::string comm = fs::path(argv[0]).filename().string().substr(0, 15);
    // For a #! script the kernel puts the interpreter in front of the arguments. Three entries
    // such as {path, -u, x} are seen as four, /bin/sh, path, -u, x, with the script's path at
    // index 1. Before the exec finishes, neither the count nor that position fits.
    EXPECT_TRUE(eventually([&] {
      auto seen = read_proc_process(pid.value());
      return seen && seen->comm == comm && seen->argv.size() > argv.size() && seen->argv[1] == argv[0];
    })) << "never seen running "
        << argv[0];
    return pid.value();
  }
  // A client left behind by an earlier run: not in the table.
  pid_t start_stray() { return start_script({(data.dir / kClient).string(), "-u", "x"}); }
  // The way the process ended, or nothing if it still runs after the limit.
  static std::optional<int> wait_exit(pid_t pid) {
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid gives 0 while the child runs, its pid once it is reaped and -1 on
    // error, so any non-zero result ends the polling.
    eventually([&] { return (done = ::waitpid(pid, &status, WNOHANG)) != 0; });
    // Reached on timeout (0) or error (-1). The kill keeps an endless script from outliving the
    // test, and the blocking wait then collects it.
    if (done != pid) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    return status;
  }
  // A timeout, a normal exit and a death by SIGKILL all count as false, so a pass shows that
  // SIGTERM itself ended the process.
  static bool ended_by_term(std::optional<int> status) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM;
  }

  DataDir data;
  EventRecorder events;
};

// The first line of output gives the tests an event to wait for. The shell leaves SIGTERM at its
// default action, so it dies from the signal unless a test puts a trap in front.
constexpr const char* kRunUntilTerminated = "echo up\nwhile :; do sleep 0.2; done";

TEST_F(StopAll, TerminatesRecordedAndStrayClientsAndKeepsTheTable) {
  write_script(data.dir / kClient, kRunUntilTerminated);
  ASSERT_TRUE(start_frpc_instance("1", "tok", "1"));
  ASSERT_TRUE(start_frpc_instance("2", "tok", "2"));
  pid_t stray = start_stray();
  ASSERT_TRUE(events.wait_for_count("frpc-log-1", 1));
  ASSERT_TRUE(events.wait_for_count("frpc-log-2", 1));
  // The id "stray" was never recorded, so a stop by id cannot reach that process; only stop-all
  // can.
  EXPECT_EQ(stop_frpc_instance("stray").error(), kNoSuchProcess);

  auto answer = kill_all_processes();
  ASSERT_TRUE(answer) << answer.error();

  EXPECT_TRUE(ended_by_term(wait_exit(stray)));
  for (const char* id : {"1", "2"}) {
    pid_t pid = recorded_pid(id);
    ASSERT_GT(pid, 0) << "stop-all leaves the table as it is";
    // The recorded clients are children of this process and stay zombies until someone waits for
    // them. Waiting for that state first means the status check below meets a finished client,
    // which it must reap and drop from the table.
    ASSERT_TRUE(eventually([&] { return is_zombie(pid); })) << id;
    EXPECT_FALSE(check_frpc_status(id));
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(recorded_pid(id), 0);
  }
}

TEST_F(StopAll, LeavesOtherUsersClientsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // Uid 65534 has to pass through both directories to reach the script, so they need to be
  // searchable by others.
  fs::permissions(data.scratch.path(), fs::perms(0755));
  fs::permissions(data.dir, fs::perms(0755));
  write_script(data.dir / kClient, kRunUntilTerminated);
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // setpriv switches the user and then executes the client in the same process, so this pid is the
  // client's own.
  auto other = spawn_child(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (data.dir / kClient).string(), "-u", "x"},
      platform::env_snapshot(), ChildStreams{null.get(), null.get()}, true);
  ASSERT_TRUE(other) << other.error();
  pid_t mine = start_stray();
  ASSERT_TRUE(eventually([&] {
    return read_file("/proc/" + std::to_string(other.value()) + "/cmdline").find(kClient) != std::string::npos;
  }));

  ASSERT_TRUE(kill_all_processes());
  EXPECT_TRUE(ended_by_term(wait_exit(mine)));
  int status = 0;
  // A result of 0 means that the child has not ended. It is read after the test's own client has
  // died, so stop-all has already done its work.
  EXPECT_EQ(::waitpid(other.value(), &status, WNOHANG), 0) << "another user's client was signalled";
  ::kill(other.value(), SIGKILL);
  ::waitpid(other.value(), &status, 0);
}

TEST_F(StopAll, WithNothingRunningAnswersNull) { EXPECT_TRUE(kill_all_processes()); }

// A link can put the client's name on the launcher's own command line; only a process that
// runs a program of that name is a client.
TEST_F(StopAll, ProcessesThatOnlyNameTheClientInTheirArgumentsSurvive) {
  write_script(data.dir / kClient, kRunUntilTerminated);
  write_script(data.dir / "pelimor_qel", kRunUntilTerminated);
  write_script(data.dir / "frpc_linux_amd6", kRunUntilTerminated);  // the kernel's cut of the name
  std::vector<std::pair<pid_t, std::string>> bystanders;
  for (std::vector<std::string> argv :
       {std::vector<std::string>{(data.dir / "pelimor_qel").string(), "pelimor://start?frpc_linux_amd64"},
        std::vector<std::string>{(data.dir / "pelimor_qel").string(), (data.dir / kClient).string(), "-u", "x"},
        std::vector<std::string>{(data.dir / "frpc_linux_amd6").string(), "-u", "x"}}) {
    // All three carry the client's name, or its first 15 characters, somewhere in their arguments
    // or process name.
    pid_t pid = start_script(argv);
    ASSERT_GT(pid, 0);
    bystanders.emplace_back(pid, ::testing::PrintToString(argv));
  }
  // A real client among the bystanders shows that the stop was at work, so their survival means
  // something.
  pid_t client = start_stray();

  ASSERT_TRUE(kill_all_processes());
  EXPECT_TRUE(ended_by_term(wait_exit(client)));
  int status = 0;
  for (auto [pid, argv] : bystanders) {
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "signalled: " << argv;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// Stop-all needs no program from PATH, which a stored setting may have changed.
TEST_F(StopAll, WorksWhateverPathHolds) {
  write_script(data.dir / kClient, kRunUntilTerminated);
  // Started before PATH changes, because the script finds sleep through the environment it was
  // given.
  pid_t client = start_stray();
  auto path = platform::env_read("PATH").value_or("");
  ASSERT_TRUE(platform::env_write("PATH", data.dir.string()));
  auto answer = kill_all_processes();
  // PATH is restored before the answer is checked: a failing ASSERT leaves the test at once and
  // would pass the altered value on to later tests.
  ASSERT_TRUE(platform::env_write("PATH", path));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(ended_by_term(wait_exit(client)));
}

TEST_F(StopAll, QuitDrainsTheTableWithKillAndReaps) {
  // The trap comes before the echo, so once the log event arrives SIGTERM is already ignored and
  // only SIGKILL can end the script.
  write_script(data.dir / kClient, "trap '' TERM\n" + std::string(kRunUntilTerminated));
  ASSERT_TRUE(start_frpc_instance("1", "tok", "1"));
  ASSERT_TRUE(start_frpc_instance("2", "tok", "2"));
  ASSERT_TRUE(events.wait_for_count("frpc-log-1", 1));
  ASSERT_TRUE(events.wait_for_count("frpc-log-2", 1));
  // Read now, since the drain empties the table and the pids could not be looked up afterwards.
  pid_t pids[] = {recorded_pid("1"), recorded_pid("2")};

  kill_recorded_processes();
  {
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    EXPECT_TRUE(table.entries.empty());
  }
  // A zombie still counts as present here, so this passes only once the processes have been reaped
  // as well as killed.
  for (pid_t pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
  EXPECT_TRUE(start_frpc_instance("1", "tok", "1"));
}

TEST(StopAllMatch, ByTheProgramNotTheArguments) {
  struct Case {
    const char* comm;
    std::vector<std::string> argv;
    bool client;
  };
  // The process name and the program path must both fit. Name frpc_linux_amd6 with /bin/sh and
  // then /data/frpc_linux_amd64 is a client, while the same path as an argument of pelimor_qel is
  // not. With no arguments at all, the cut name is not enough.
  const Case cases[] = {
      {"frpc_linux_amd6", {"/home/u/.local/share/com.pm-qel.app/frpc_linux_amd64", "-u", "t", "-p", "1"}, true},
      {"frpc_linux_amd6", {"./frpc_linux_amd64", "-v"}, true},
      {"frpc_linux_amd6", {"frpc_linux_amd64"}, true},
      {"frpc_linux_amd6", {"/bin/sh", "/data/frpc_linux_amd64", "-u", "t"}, true},  // a script client
      {"pelimor_qel", {"/usr/bin/pelimor_qel", "pelimor://start/frpc_linux_amd64"}, false},
      {"pelimor_qel", {"/usr/bin/pelimor_qel", "/data/frpc_linux_amd64"}, false},
      {"bash", {"bash", "-c", "frpc_linux_amd64 -u t"}, false},
      {"frpc_linux_amd6", {"/data/frpc_linux_amd6"}, false},    // the cut name alone
      {"frpc_linux_amd6", {"/data/frpc_linux_amd64x"}, false},  // a longer name
      {"frpc_linux_amd6", {"/data/frpc_linux_amd64.bak/x"}, false},
      {"frpc_linux_amd6", {}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ProcProcess p{0, cases[i].comm, cases[i].argv};
    EXPECT_EQ(runs_program_named(p, "frpc_linux_amd64"), cases[i].client) << "case " << i;
  }
}

}  // namespace
}  // namespace pq::tunnel
