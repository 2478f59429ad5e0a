/*
 * Starts a program through posix_spawn and collects its end through waitpid. The pid that
 * spawn_child answers is the caller's to reap, with wait_child or otherwise, or the ended child
 * stays a zombie.
 */
#include "tunnel/child.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

namespace pq::tunnel {
namespace {

// The pointers lead into texts, which must outlive the result unchanged. The closing null is how
// posix_spawn finds the end of each list.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Ties init to destroy, so every return path releases both objects; a copy would destroy them
// twice.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<pid_t> spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          ChildStreams streams, bool search_path) {
  if (argv.empty()) return fail(g_strerror(EINVAL));
  SpawnSetup setup;
  // File actions run in the child in the order added, so these copies must come before the closing
  // of higher descriptors, which would take their sources away.
  if (streams.in >= 0) posix_spawn_file_actions_adddup2(&setup.actions, streams.in, STDIN_FILENO);
  if (streams.out >= 0) posix_spawn_file_actions_adddup2(&setup.actions, streams.out, STDOUT_FILENO);
  if (streams.err >= 0) posix_spawn_file_actions_adddup2(&setup.actions, streams.err, STDERR_FILENO);
  // Libraries of the launcher open descriptors without close-on-exec; none reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // Worker threads may block signals and the launcher may ignore some; the client
  // must not inherit either, or it would shrug off the terminate signal.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  // The system lets no process change how these two signals are handled, so they stay out of the
  // reset set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = 0;
  int rc = search_path ? posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), envp.data())
                       : posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), envp.data());
  // posix_spawn returns the error number itself, so rc is described here and not errno.
  if (rc != 0) return fail(g_strerror(rc));
  return pid;
}

Result<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(g_strerror(errno));
  }
  return status;
}

}  // namespace pq::tunnel
