// The process environment, read and changed only under one process-wide
// reader-writer lock, so that no reader sees it half-changed and no library
// reads it while it changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pq::platform {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_read(const std::string& name);
// A switch is on only when its variable holds exactly "true".
bool env_switch_on(const std::string& name);
// Refuses names that are empty or hold "=" or NUL, and values that hold NUL.
Result<void> env_write(const std::string& name, const std::string& value);
// "NAME=value" entries of the whole environment, for a child process.
std::vector<std::string> env_snapshot();

// Proxy settings as the HTTP client would take them from the environment, read in one locked pass.
struct ProxyEnv {
  std::string http_proxy;   // http_proxy
  std::string https_proxy;  // https_proxy, HTTPS_PROXY
  std::string all_proxy;    // all_proxy, ALL_PROXY
  std::string no_proxy;     // no_proxy, NO_PROXY
};
ProxyEnv env_proxy_settings();

}  // namespace pq::platform
