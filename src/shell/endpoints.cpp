/*
 * Supplies the launcher's service addresses from one JSON record that is built on first use and
 * then kept. The record starts as the compiled-in defaults, and a file named by an environment
 * variable may replace individual values. endpoint reads the merged record and default_endpoint
 * the defaults. A change to the variable or the file after the first call to deployment has no
 * effect.
 */
#include "shell/endpoints.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/version.h"

namespace pq::shell {
namespace {

constexpr const char* kDefaults = R"({
  "service_domain": "pelimor.net",
  "dev_api": "https://api.pelimor.net",
  "public_api": "https://papi.pelimor.net",
  "access": "https://access.pelimor.net",
  "console": "https://console.pelimor.net",
  "operator_api": "https://api.tovik.net",
  "operator_site": "https://www.tovik.net",
  "operator_resources": "https://i.vorsak.net",
  "operator_large_files": "https://r.vorsak.net",
  "maker_static": "https://static.tovik.net",
  "idp_account": "https://account.solvane.id",
  "idp_captcha": "https://collect.solvane.id",
  "idp_static": "https://r.velds.net",
  "internet_probe": "https://www.baidu.com",
  "ip_lookup": "https://myip.ipip.net",
  "code_host_api": "https://api.github.com",
  "public_dns": "https://8.8.8.8"
})";

}  // namespace

nlohmann::json read_deployment(const std::string& path) {
  // This is a copy, so the overrides below do not alter the shared defaults.
  auto record = deployment_defaults();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value, which is not an object; an
  // empty file therefore ends in the warning below too.
  auto override_record = nlohmann::json::parse(text.str(), nullptr, false);
  if (!in || !override_record.is_object()) {
    std::fprintf(stderr, "部署设置文件无效，使用默认地址: %s\n", path.c_str());
    return record;
  }
  for (auto& [key, value] : override_record.items()) {
    // Unknown keys and non-string values are skipped silently, so the record keeps its key set and
    // stays all text, which address relies on when it reads a string.
    if (value.is_string() && record.contains(key)) record[key] = value;
  }
  return record;
}

namespace {

std::string address(const nlohmann::json& record, std::string_view key) {
  auto it = record.find(std::string(key));
  if (it == record.end()) {
    // A string_view need not end in a null byte, so the length is passed along.
    std::fprintf(stderr, "unknown deployment key %.*s\n", static_cast<int>(key.size()), key.data());
    std::abort();
  }
  return it->get<std::string>();
}

}  // namespace

const nlohmann::json& deployment_defaults() {
  static const nlohmann::json record = nlohmann::json::parse(kDefaults);
  return record;
}

const nlohmann::json& deployment() {
  static const nlohmann::json record = [] {
    const char* path = std::getenv(kDeploymentEnv);
    // An empty variable counts as unset.
    return path && *path ? read_deployment(path) : deployment_defaults();
  }();
  return record;
}

std::string endpoint(std::string_view key) { return address(deployment(), key); }

std::string default_endpoint(std::string_view key) { return address(deployment_defaults(), key); }

std::string deployment_json() { return deployment().dump(); }

std::string launcher_user_agent() { return std::string("Pelimor-QEL/linux-") + shell::kQelVersion; }

}  // namespace pq::shell
