#include "shell/env.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/common/console.h"
#include "platform/common/debug_text.h"
#include "platform/common/environment.h"
#include "shell/endpoints.h"

namespace pq::shell {

namespace {

// getenv("A=B") would answer part of A's value; such a name is never a variable.
bool can_be_variable(const std::string& key) {
  return !key.empty() && key.find('=') == std::string::npos && key.find('\0') == std::string::npos;
}

// The names the settings have put into the environment during this run.
struct SettingNames {
  std::mutex mutex;
  std::set<std::string> names;
};
SettingNames& setting_names() {
  static SettingNames instance;
  return instance;
}

Result<void> check_limits(const std::string& key, const std::string& value) {
  if (key.size() > kMaxSettingNameBytes) {
    return fail("环境变量名称过长: 超过 " + std::to_string(kMaxSettingNameBytes) + " 字节");
  }
  if (value.size() > kMaxSettingValueBytes) {
    return fail("环境变量的值过长: 超过 " + std::to_string(kMaxSettingValueBytes) + " 字节");
  }
  return {};
}

Result<void> check_name_allowed(const std::string& key) {
  if (!is_reserved_setting_name(key)) return {};
  return fail("不允许设置该环境变量: 它决定程序的加载方式或启动器的目录与服务地址");
}

// Sets the variable unless a limit or a reserved name forbids it; the name then counts as
// a setting.
Result<void> put_setting(const std::string& key, const std::string& value) {
  if (auto within = check_limits(key, value); !within) return within;
  if (auto allowed = check_name_allowed(key); !allowed) return allowed;
  std::lock_guard lock(setting_names().mutex);
  auto& names = setting_names().names;
  if (!names.count(key) && names.size() >= kMaxSettings) {
    return fail("环境变量过多: 最多设置 " + std::to_string(kMaxSettings) + " 项");
  }
  if (auto written = platform::env_write(key, value); !written) return written;
  names.insert(key);
  return {};
}

}  // namespace

bool is_reserved_setting_name(std::string_view key) {
  // The dynamic loader's own (LD_PRELOAD, LD_LIBRARY_PATH, ...), the user folders the data
  // directory and the page's file scope come from, the launcher's switches, and what it
  // runs or installs over: a saved one would apply to the launcher and every client.
  for (std::string_view prefix : {"LD_", "XDG_", "PQ_"}) {
    if (key.starts_with(prefix)) return true;
  }
  for (std::string_view name : {std::string_view("HOME"), std::string_view("PATH"), std::string_view("APPIMAGE"),
                                std::string_view(kDeploymentEnv)}) {
    if (key == name) return true;
  }
  return false;
}

Result<std::optional<std::string>> get_env(const std::string& key) {
  if (can_be_variable(key)) {
    if (auto value = platform::env_read(key)) return std::optional<std::string>(std::move(value));
  }
  auto config = load_config();
  if (!config) return fail(config.error());
  if (config->env_vars) {
    if (auto it = config->env_vars->find(key); it != config->env_vars->end()) {
      return std::optional<std::string>(it->second);
    }
  }
  return std::optional<std::string>();
}

Result<void> set_env(const std::string& key, const std::string& value) {
  if (auto written = put_setting(key, value); !written) return written;
  auto saved = update_config([&](Config& config) {
    auto& vars = config.env_vars ? *config.env_vars : config.env_vars.emplace();
    if (value.empty()) {
      vars.erase(key);
    } else {
      vars[key] = value;
    }
  });
  if (!saved) return fail(saved.error());
  return {};
}

void export_saved_settings(const Config& config) {
  if (!config.env_vars) return;
  constexpr size_t kShownNameBytes = 64;
  for (const auto& [name, value] : *config.env_vars) {
    if (value.empty()) continue;
    auto exported = put_setting(name, value);
    if (exported) continue;
    std::string shown = name.size() > kShownNameBytes ? name.substr(0, kShownNameBytes) + "…" : name;
    platform::print_line("跳过无法导出的环境变量 " + platform::debug_quoted(shown) + ": " + exported.error());
  }
}

void forget_setting_names() {
  std::lock_guard lock(setting_names().mutex);
  setting_names().names.clear();
}

}  // namespace pq::shell
