// Which host of the deployment record serves which path, as the service's hosts divide
// them; the fake service and the access tests' loopback servers refuse a request for a path
// that belongs to another host.
#pragma once

#include <string>

namespace pq::testing {

// A path under no host (a root, an unknown path) belongs to every host.
struct PathRule {
  const char* host;
  const char* path;
  bool prefix;
};
constexpr PathRule kPaths[] = {
    {"dev_api", "/frp/api/", true},
    {"dev_api", "/commonQuery/get", false},
    {"dev_api", "/oauth2/callback", false},
    {"public_api", "/oauth2/login", false},
    {"access", "/keloAccess/requestLogin", false},
    {"access", "/keloAccess/pollLogin", false},
    {"console", "/fastlogin", false},
    {"console", "/usercenter", false},
    {"console", "/keloaccess/authorize", false},
    {"operator_api", "/updater/pmqel", false},
    {"operator_api", "/avatar/", true},
    {"operator_site", "/sponsor", false},
    {"operator_large_files", "/frpc/", true},
    {"operator_large_files", "/files/", true},
    {"maker_static", "/pmqel_login", false},
    {"idp_account", "/register", false},
    {"idp_account", "/api/", true},
    {"idp_account", "/oauth2/authorize", false},
    {"idp_captcha", "/gen", false},
};

// The host that serves the path, or "" when it is one of every host.
inline std::string owner_of(const std::string& path) {
  for (const auto& rule : kPaths) {
    if (rule.prefix ? path.starts_with(rule.path) : path == rule.path) return rule.host;
  }
  return "";
}

}  // namespace pq::testing
