#include "tunnel/status.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
// This C library's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <glib.h>

#include "platform/common/files.h"
#include "tunnel/platform_names.h"
#include "tunnel/process_table.h"

namespace pq::tunnel {
namespace {

using platform::UniqueFd;

constexpr size_t kKernelNameLength = 15;

std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<ProcProcess> read_proc_process(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  auto status = read_small_file(dir + "status");
  auto cmdline = read_small_file(dir + "cmdline");
  auto comm = read_small_file(dir + "comm");
  if (!status || !comm || !cmdline) return std::nullopt;
  ProcProcess seen;
  // "Uid:" real, effective, saved, file system.
  auto uid = status->find("\nUid:");
  if (uid == std::string::npos) return std::nullopt;
  unsigned long real = 0, effective = 0;
  if (std::sscanf(status->c_str() + uid + 5, "%lu %lu", &real, &effective) != 2) return std::nullopt;
  seen.euid = static_cast<uid_t>(effective);
  seen.comm = comm->substr(0, comm->find('\n'));
  for (size_t start = 0; start < cmdline->size();) {
    size_t nul = cmdline->find('\0', start);
    if (nul == std::string::npos) nul = cmdline->size();
    seen.argv.push_back(cmdline->substr(start, nul - start));
    start = nul + 1;
  }
  return seen;
}

bool runs_program_named(const ProcProcess& process, const std::string& name) {
  // The kernel names a process after the file it runs, cut to 15 bytes; arguments cannot
  // change that. The whole name must then be the file of an argument: argv[0] for the
  // client itself, the script for a client that an interpreter runs.
  if (process.comm != name.substr(0, kKernelNameLength)) return false;
  return std::any_of(process.argv.begin(), process.argv.end(),
                     [&](const std::string& arg) { return arg == name || arg.ends_with("/" + name); });
}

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
  DIR* raw = ::opendir("/proc");
  if (!raw) return fail(std::string("终止进程失败: ") + g_strerror(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> proc(raw, ::closedir);
  const std::string name = frpc_platform_file_name();
  const uid_t me = ::geteuid();
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    // Held before looking, so the signal cannot reach another process that took the id since.
    UniqueFd handle(::pidfd_open(static_cast<pid_t>(pid), 0));
    if (!handle) continue;
    auto seen = read_proc_process(static_cast<pid_t>(pid));
    if (!seen || seen->euid != me || !runs_program_named(*seen, name)) continue;
    (void)::pidfd_send_signal(handle.get(), SIGTERM, nullptr, 0);
  }
  return {};
}

}  // namespace pq::tunnel
