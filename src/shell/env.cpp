#include "shell/env.h"

#include "platform/environment.h"
#include "shell/config.h"

namespace pq::shell {

namespace {

// getenv("A=B") would answer part of A's value; such a name is never a variable.
bool can_be_variable(const std::string& key) {
  return !key.empty() && key.find('=') == std::string::npos && key.find('\0') == std::string::npos;
}

}  // namespace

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
