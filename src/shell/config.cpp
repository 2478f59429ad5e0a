/*
 * Loads, saves and changes the settings file under one process-wide mutex. The public functions
 * take the lock and the unlocked helpers do the work, which lets update_config load and save
 * within a single hold. Loading also fills in and stamps fields and writes the result back, so a
 * load can fail because of a write. The path comes from get_app_dir, so the data directory must be
 * set first.
 */
#include "shell/config.h"

#include <glib.h>
#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/config_file.h"

namespace pq::shell {
namespace {

constexpr const char* kConfigFile = "config.json";

// Every load, save and load-change-save of config.json holds this, so overlapping
// callers never interleave their reads and rewrites.
std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

std::filesystem::path config_path() { return get_app_dir() / kConfigFile; }

Result<void> save_unlocked(const Config& config) {
  const std::filesystem::path path = config_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("创建配置目录失败: " + ec.message());

  // The text is complete before the settings file is touched, so a serialization failure leaves
  // the old content in place.
  std::string text;
  try {
    text = serialize_config(config);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("序列化配置失败: ") + json_error_cause(e.what()));
  }
  if (auto written = replace_config_file(path, text); !written) return fail("保存配置文件失败: " + written.error());
  return {};
}

Result<Config> load_unlocked() {
  const std::filesystem::path path = config_path();
  Config config;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Starting fresh leaves the other fields unset, and they are written as null.
    config.config_version = 2;
    config.qel_version = kQelVersion;
  } else {
    // Needs the lock held by the caller: a save running in this process would otherwise lose its
    // temporary file.
    remove_stale_config_temporaries(path);
    auto text = read_config_file(path);
    if (!text) return fail("读取配置文件失败: " + text.error());
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      return fail("读取配置文件失败: stream did not contain valid UTF-8");
    }
    auto parsed = parse_config(text.value());
    if (!parsed) return fail("解析配置文件失败: " + parsed.error());
    config = std::move(parsed.value());

    if (!config.env_vars) config.env_vars.emplace();
    // Only a file with a missing or zero version gets empty strings for its absent frpc fields; a
    // version 1 file keeps them null.
    if (!config.config_version || *config.config_version == 0) {
      if (!config.frpc_version) config.frpc_version = "";
      if (!config.frpc_filename) config.frpc_filename = "";
      if (!config.qel_version) config.qel_version = kQelVersion;
    }
    config.config_version = 2;
    config.qel_version = kQelVersion;
  }
  if (auto saved = save_unlocked(config); !saved) return fail(saved.error());
  return config;
}

}  // namespace

Result<Config> load_config() {
  std::lock_guard lock(config_lock());
  return load_unlocked();
}

Result<void> save_config(const Config& config) {
  std::lock_guard lock(config_lock());
  return save_unlocked(config);
}

// The callback runs with the lock held and must not call load_config, save_config or
// update_config, because the mutex is not recursive. It is not called when loading fails.
Result<Config> update_config(const std::function<void(Config&)>& change) {
  std::lock_guard lock(config_lock());
  auto config = load_unlocked();
  if (!config) return config;
  change(config.value());
  if (auto saved = save_unlocked(config.value()); !saved) return fail(saved.error());
  return config;
}

}  // namespace pq::shell
