// The commands get_env and set_env: settings live in the process environment
// (platform/environment.h) and, when not empty, in Config.env_vars.
#pragma once

#include <optional>
#include <string>

#include "app/result.h"

namespace pq::shell {

Result<std::optional<std::string>> get_env(const std::string& key);
Result<void> set_env(const std::string& key, const std::string& value);

}  // namespace pq::shell
