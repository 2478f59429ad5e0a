/*
 * Starts helper processes for the desktop tests and puts back the environment a test changed. A
 * child's standard output goes through a pipe to a reader thread, which cuts it into lines under a
 * mutex; the waiting functions scan those lines on the caller's thread, while the exit status is
 * polled separately with waitpid. The private bus and display build on this and learn from printed
 * lines how their server is reached.
 */
#include "support.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace desktop_test {

void ScopedEnv::remember(const std::string& name) {
  // The first value wins: for a variable that was 0, setting 1 and then 2 still restores 0.
  // nullopt marks one that did not exist.
  if (saved_.count(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  for (auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
  std::vector<char*> raw_argv;
  for (const auto& a : argv) raw_argv.push_back(const_cast<char*>(a.c_str()));
  raw_argv.push_back(nullptr);
  g_auto(GStrv) envp = g_get_environ();
  for (const auto& [name, value] : extra_env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  g_autoptr(GError) error = nullptr;
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the process a direct child; without it waitpid in wait_exit
  // could not collect the status.
  if (!g_spawn_async_with_pipes(nullptr, raw_argv.data(), envp,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                nullptr, &pid, nullptr, &out_fd_, nullptr, &error)) {
    throw std::runtime_error(std::string("spawn ") + argv[0] + ": " + error->message);
  }
  pid_ = pid;
  reader_ = std::thread([this] {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    closed_ = true;
    changed_.notify_all();
  });
}

Child::~Child() {
  // The kill comes first because the reader runs until the output ends; the descriptor is closed
  // last, since the reader uses it until joined.
  if (!status_) kill_now();
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

// Lines are not consumed: each call scans from the first, so an earlier line still matches. The
// test runs with mutex_ held and must not call lines() on the same child.
std::optional<std::string> Child::wait_line(const std::function<bool(const std::string&)>& test,
                                            std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      if (test(lines_[seen])) return lines_[seen];
    }
    if (closed_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; seen < lines_.size(); ++seen) {
        if (test(lines_[seen])) return lines_[seen];
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> Child::wait_line_starting(const std::string& prefix, std::chrono::milliseconds bound) {
  return wait_line([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, bound);
}

std::vector<std::string> Child::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds bound) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Death by a signal becomes 128 plus its number, so SIGKILL gives 137. The result is kept
      // because a process can be reaped just once.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void Child::kill_now() {
  // Once reaped, the pid may belong to another process, and kill takes zero or a negative number
  // for a group.
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_exit(5s);
}

PrivateBus::PrivateBus() {
  Child daemon({"dbus-daemon", "--session", "--fork", "--nosyslog", "--print-address=1", "--print-pid=1"});
  // With --fork the started process ends while the bus lives on, so the bus's pid must come from
  // the output. The address contains '=' and the pid does not, so the order of the two lines does
  // not matter.
  auto address = daemon.wait_line([](const std::string& l) { return l.find('=') != std::string::npos; });
  auto pid = daemon.wait_line([](const std::string& l) { return !l.empty() && l.find('=') == std::string::npos; });
  daemon.wait_exit();
  if (!address || !pid) throw std::runtime_error("dbus-daemon did not start");
  address_ = *address;
  pid_ = std::stoi(*pid);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

PrivateDisplay::PrivateDisplay() {
  g_autofree char* xvfb = g_find_program_in_path("Xvfb");
  if (!xvfb) return;
  server_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
  // -displayfd makes the server choose a free display and print its number: 99 becomes :99.
  // Without a number ok() stays false.
  auto number = server_->wait_line([](const std::string& l) { return !l.empty(); });
  if (number) name_ = ":" + *number;
}

PrivateDisplay::~PrivateDisplay() = default;

bool process_alive(pid_t pid) {
  // A zombie still answers kill(0); its state in /proc says it has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  // The process name may itself hold ')', so the last one counts: in "42 (a) b) S" the state S
  // stands two characters after it.
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

std::string host_binary() { return PQ_DESKTOP_HOST; }
std::string fixture(const std::string& name) { return std::string(PQ_DESKTOP_FIXTURES) + "/" + name; }
std::string system_python() { return "/usr/bin/python3"; }

}  // namespace desktop_test
