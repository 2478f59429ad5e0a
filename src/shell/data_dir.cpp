/*
 * Works out the per-user data folder, creates it and remembers its path for the rest of the
 * process. The path sits in one mutex-guarded object, and init_app_directory or set_app_dir must
 * fill it before get_app_dir is called.
 */
#include "shell/data_dir.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/common/user_folders.h"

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
  auto base = platform::user_data_home();
  if (!base) return base;
  return base.value() / kAppIdentifier;
}

Result<std::filesystem::path> init_app_directory() {
  auto dir = user_data_directory();
  if (!dir) return dir;
  for (const auto& path : {dir.value(), dir.value() / "frpc", dir.value() / "config"}) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(ec.message());
  }
  // Reached only when all three folders exist, so a failed init leaves the remembered path
  // unchanged.
  set_app_dir(dir.value());
  return dir;
}

std::filesystem::path get_app_dir() {
  std::lock_guard lock(app_dir().mutex);
  if (!app_dir().path) {
    std::fputs("应用程序目录未初始化\n", stderr);
    std::abort();
  }
  // Returns a copy, which stays valid after the lock is released and the path is replaced.
  return *app_dir().path;
}

void set_app_dir(std::filesystem::path dir) {
  std::lock_guard lock(app_dir().mutex);
  app_dir().path = std::move(dir);
}

}  // namespace pq::shell
