#include "shell/data_dir.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/common/environment.h"

namespace pq::shell {
namespace {

struct AppDir {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

AppDir& app_dir() {
  static AppDir instance;
  return instance;
}

}  // namespace

Result<std::filesystem::path> user_data_directory() {
  std::filesystem::path base;
  if (auto xdg = platform::env_read("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else {
    std::string home = platform::env_read("HOME").value_or("");
    if (home.empty()) home = g_get_home_dir();
    if (home.empty() || !std::filesystem::path(home).is_absolute()) {
      return fail("无法确定用户数据目录: 找不到用户主目录");
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier;
}

Result<std::filesystem::path> init_app_directory() {
  auto dir = user_data_directory();
  if (!dir) return dir;
  for (const auto& path : {dir.value(), dir.value() / "frpc", dir.value() / "config"}) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(ec.message());
  }
  set_app_dir(dir.value());
  return dir;
}

std::filesystem::path get_app_dir() {
  std::lock_guard lock(app_dir().mutex);
  if (!app_dir().path) {
    std::fputs("应用程序目录未初始化\n", stderr);
    std::abort();
  }
  return *app_dir().path;
}

void set_app_dir(std::filesystem::path dir) {
  std::lock_guard lock(app_dir().mutex);
  app_dir().path = std::move(dir);
}

}  // namespace pq::shell
