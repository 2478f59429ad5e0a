#include "tunnel/status.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <glib.h>

#include "platform/environment.h"
#include "tunnel/child.h"
#include "tunnel/fd.h"
#include "tunnel/platform_names.h"
#include "tunnel/process_table.h"

namespace pq::tunnel {

bool check_frpc_status(const std::string& id) {
  auto& table = frpc_processes();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(id);
  if (it == table.entries.end()) return false;
  // A start still under way counts as running; it refuses a second start as well.
  if (it->second.starting()) return true;
  pid_t done;
  do {
    done = ::waitpid(it->second.pid, nullptr, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return true;
  table.entries.erase(it);  // exited and reaped, or the poll itself failed
  return false;
}

Result<void> stop_frpc_instance(const std::string& id) {
  pid_t pid = 0;
  {
    auto& table = frpc_processes();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(id);
    if (it == table.entries.end() || it->second.starting()) return fail(kNoSuchProcess);
    pid = it->second.pid;
    table.entries.erase(it);
    // Recorded children are never reaped, so the id is still ours even if it has exited.
    ::kill(pid, SIGKILL);
  }
  reap_in_background(pid);
  return {};
}

Result<void> kill_all_processes() {
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null) return fail(std::string("终止进程失败: ") + g_strerror(errno));
  // Only the user's own clients: a launcher running as root must not end other users' tunnels.
  auto pid = spawn_child({"pkill", "-u", std::to_string(::geteuid()), "-f", frpc_platform_file_name()},
                         platform::env_snapshot(),
                         ChildStreams{null.get(), null.get()}, /*search_path=*/true);
  if (!pid) return fail("终止进程失败: " + pid.error());
  // Any exit status will do: 1 only means that nothing matched.
  (void)wait_child(pid.value());
  return {};
}

}  // namespace pq::tunnel
