#include "platform/common/environment.h"

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace pq::platform {
namespace {

std::shared_mutex& env_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::string read_unlocked(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

// setenv keeps every "NAME=value" string it ever made, since a reader may still hold one,
// so a page that sets new values without end would grow the process without end. The
// strings put into the environment are owned here instead: the one in force per name, and
// for a short while the ones replaced, for readers that took a value without the lock.
class OwnedEntries {
 public:
  // False, with errno set, when the environment cannot take the entry.
  bool put(const std::string& name, const std::string& value) {
    const size_t size = name.size() + 1 + value.size() + 1;
    auto entry = std::make_unique<char[]>(size);
    std::memcpy(entry.get(), name.data(), name.size());
    entry[name.size()] = '=';
    std::memcpy(entry.get() + name.size() + 1, value.c_str(), value.size() + 1);
    if (::putenv(entry.get()) != 0) return false;
    auto& slot = current_[name];
    if (slot) {
      const size_t bytes = std::strlen(slot.get()) + 1;
      retire(std::move(slot), bytes);
    }
    slot = std::move(entry);
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kGrace = std::chrono::seconds(2);
  static constexpr size_t kMaxRetiredBytes = 8u << 20;

  struct Retired {
    Clock::time_point at;
    size_t bytes;
    std::unique_ptr<char[]> entry;
  };

  void retire(std::unique_ptr<char[]> entry, size_t bytes) {
    const auto now = Clock::now();
    retired_.push_back({now, bytes, std::move(entry)});
    retired_bytes_ += bytes;
    while (!retired_.empty() && (now - retired_.front().at > kGrace || retired_bytes_ > kMaxRetiredBytes)) {
      retired_bytes_ -= retired_.front().bytes;
      retired_.pop_front();
    }
  }

  std::map<std::string, std::unique_ptr<char[]>> current_;
  std::deque<Retired> retired_;
  size_t retired_bytes_ = 0;
};

OwnedEntries& owned_entries() {
  static OwnedEntries* entries = new OwnedEntries;  // never freed: environ points into it
  return *entries;
}

std::string first_of(const char* a, const char* b) {
  std::string value = read_unlocked(a);
  return value.empty() && b ? read_unlocked(b) : value;
}

}  // namespace

std::optional<std::string> env_read(const std::string& name) {
  std::shared_lock lock(env_lock());
  const char* value = ::getenv(name.c_str());
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

bool env_switch_on(const std::string& name) { return env_read(name) == "true"; }

Result<void> env_write(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return fail("环境变量名称无效: 名称不能为空，也不能包含 \"=\" 或空字符");
  }
  if (value.find('\0') != std::string::npos) return fail("环境变量的值不能包含空字符");
  std::unique_lock lock(env_lock());
  if (!owned_entries().put(name, value)) return fail(std::string("设置环境变量失败: ") + g_strerror(errno));
  return {};
}

std::vector<std::string> env_snapshot() {
  std::shared_lock lock(env_lock());
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

ProxyEnv env_proxy_settings() {
  std::shared_lock lock(env_lock());
  // curl reads only the lower-case http_proxy (the upper-case one is unsafe under CGI).
  return ProxyEnv{read_unlocked("http_proxy"), first_of("https_proxy", "HTTPS_PROXY"),
                  first_of("all_proxy", "ALL_PROXY"), first_of("no_proxy", "NO_PROXY")};
}

}  // namespace pq::platform
