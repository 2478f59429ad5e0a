#include "shell/env.h"

#include "platform/environment.h"
#include "shell/config.h"

namespace pq::shell {

Result<std::optional<std::string>> get_env(const std::string& key) {
  if (auto value = platform::env_read(key)) return std::optional<std::string>(std::move(value));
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
  if (auto written = platform::env_write(key, value); !written) return written;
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

}  // namespace pq::shell
