#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/common/environment.h"
#include "platform/common/files.h"
#include "support.h"
#include "tunnel/child.h"

namespace pq::tunnel {
namespace {

using platform::UniqueFd;

using namespace testing;

// Waits for "go" beside itself, then writes far more than a pipe holds on both outputs
// and leaves "done"; it keeps running until it is killed.
constexpr const char* kPrintingClient = R"(dir=$(dirname "$0")
echo $$ > "$dir/pid"
echo up
while [ ! -e "$dir/go" ]; do sleep 0.05; done
line=$(head -c 200 /dev/zero | tr '\0' 'x')
i=0
while [ $i -lt 2000 ]; do echo "$i $line"; echo "$i $line" >&2; i=$((i + 1)); done
touch "$dir/done"
while :; do echo still here; sleep 0.1; done)";

// Live processes (not zombies) whose environment holds the mark.
std::vector<pid_t> marked_processes(const std::string& mark) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    std::string environ = read_file(e.path() / "environ");
    // Entries in environ end with a NUL, so searching for the mark with its NUL keeps a mark
    // ending in 12 from matching one ending in 123.
    if (environ.find(mark + '\0') == std::string::npos || is_zombie(pid)) continue;
    found.push_back(pid);
  }
  return found;
}

TEST(KeptClient, GoesOnPrintingAfterTheLauncherEndsAndLeavesNothingOnceItEnds) {
  DataDir data;
  write_settings("frpc_test_client");
  write_script(data.dir / "frpc_test_client", kPrintingClient);
  const std::string mark = "PQ_KEPT_CLIENT_TEST=" + std::to_string(::getpid());
  auto env = platform::env_snapshot();
  env.push_back(mark);

  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  auto launcher =
      spawn_child({PQ_LAUNCHER_STAND_IN, data.dir.string()}, env, ChildStreams{null.get(), null.get(), null.get()});
  ASSERT_TRUE(launcher) << launcher.error();
  auto status = wait_child(launcher.value());
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(status.value()) && WEXITSTATUS(status.value()) == 0) << status.value();
  pid_t client = std::stoi(read_file(data.dir / "pid"));

  // Written only after the launcher has been reaped, so the flood of about 400 KB on each output
  // meets pipes the launcher can no longer read.
  write_file(data.dir / "go", "");
  EXPECT_TRUE(eventually([&] { return fs::exists(data.dir / "done"); })) << "the client stopped printing";
  EXPECT_FALSE(process_gone(client) || is_zombie(client)) << "the client died";

  ::kill(client, SIGKILL);
  EXPECT_TRUE(eventually([&] { return marked_processes(mark).empty(); }))
      << ::testing::PrintToString(marked_processes(mark));
  // Leaves no process behind when the check above has failed.
  for (pid_t pid : marked_processes(mark)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace pq::tunnel
