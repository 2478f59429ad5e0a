/*
 * Reads and writes the process environment behind one shared lock: readers may overlap, while
 * env_write runs alone. Values are copied into strings before the lock is released, because a
 * later setenv may invalidate the pointer getenv returned. The lock protects only against code
 * that goes through these functions.
 */
#include "platform/environment.h"

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

extern char** environ;

namespace pq::platform {
namespace {

std::shared_mutex& env_lock() {
  static std::shared_mutex lock;
  return lock;
}

// The caller must hold env_lock. env_proxy_settings reads several variables under a single lock
// this way, since a thread must not lock a shared_mutex it already holds.
std::string read_unlocked(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

std::string first_of(const char* a, const char* b) {
  std::string value = read_unlocked(a);
  // An empty first variable counts as unset, so the second is tried.
  return value.empty() && b ? read_unlocked(b) : value;
}

}  // namespace

std::optional<std::string> env_read(const std::string& name) {
  std::shared_lock lock(env_lock());
  const char* value = ::getenv(name.c_str());
  // A value that is not UTF-8 reads as unset.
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
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return fail(std::string("设置环境变量失败: ") + g_strerror(errno));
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
