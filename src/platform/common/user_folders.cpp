/*
 * Resolves the user's home and XDG base folders. The three public XDG functions share xdg_home,
 * which tries its variable first and asks user_home only when that gives no absolute path.
 */
#include "platform/common/user_folders.h"

#include <glib.h>

#include <string>

#include "platform/common/environment.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;

// A relative folder would move with the working folder.
Result<fs::path> xdg_home(const char* variable, const char* below_home, const char* what) {
  // An unset, empty or relative value falls through to the home folder.
  if (auto value = env_read(variable); value && fs::path(*value).is_absolute()) return fs::path(*value);
  auto home = user_home();
  // The failure names the wanted folder and keeps user_home's cause.
  if (!home) return fail(std::string("无法确定") + what + ": " + home.error());
  return home.value() / below_home;
}

}  // namespace

Result<fs::path> user_home() {
  if (auto home = env_read("HOME"); home && fs::path(*home).is_absolute()) return fs::path(*home);
  // GLib owns this string; it must not be freed.
  const char* account = g_get_home_dir();
  if (account && fs::path(account).is_absolute()) return fs::path(account);
  return fail("找不到用户主目录");
}

Result<fs::path> user_data_home() { return xdg_home("XDG_DATA_HOME", ".local/share", "用户数据目录"); }
Result<fs::path> user_config_home() { return xdg_home("XDG_CONFIG_HOME", ".config", "用户配置目录"); }
Result<fs::path> user_cache_home() { return xdg_home("XDG_CACHE_HOME", ".cache", "用户缓存目录"); }

}  // namespace pq::platform
