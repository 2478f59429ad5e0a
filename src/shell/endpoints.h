// The service's hosts: settings of the deployment. The defaults are compiled in; the file
// named by PELIMOR_DEPLOYMENT (a JSON object with any of the same keys) overrides them
// for a run, which is how tests point the launcher at a fake service on loopback.
// The page reads the same record as /deployment.json from its own origin.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pq::shell {

inline constexpr const char* kDeploymentEnv = "PELIMOR_DEPLOYMENT";

// Keys (each an address without a trailing "/", except service_domain, a bare domain):
//   service_domain   the service's domain; HTTPS pages on any subdomain are trusted origins
//   dev_api          the service's development API host (/frp/api, /commonQuery/get, /oauth2/callback)
//   public_api       the service's public API host (/oauth2/login)
//   access           the service's access host (/keloAccess/...)
//   console          the service's web console (/fastlogin, /usercenter)
//   operator_api     the service operator's API host (/updater/pmqel, /avatar/)
//   operator_site    the service operator's web site (/sponsor)
//   operator_resources, operator_large_files   the operator's resource hosts
//   maker_static     the maker's static-asset host (/pmqel_login)
//   idp_account, idp_captcha, idp_static       the identity provider's hosts
//   internet_probe   a well-known web site for the internet check
//   ip_lookup        the public IP-information service (the page asks its /json)
//   code_host_api    the public code-hosting service's API host (connection test)
//   public_dns       HTTPS to a public DNS resolver's IPv4 address (connection test)
const nlohmann::json& deployment();
// The record as compiled in, without the run's override (the descriptor's trusted origins).
const nlohmann::json& deployment_defaults();

// The defaults with the text values of the file's known keys; the defaults alone, with a
// warning on standard error, when the file cannot be read or holds no JSON object.
nlohmann::json read_deployment(const std::string& override_file);

// The defaults with the text values of the file's known keys; the defaults alone, with a
// warning on standard error, when the file cannot be read or holds no JSON object.
nlohmann::json read_deployment(const std::string& override_file);

// One address of the record; aborts on a key the record does not have (a programming error).
std::string endpoint(std::string_view key);
std::string default_endpoint(std::string_view key);

// The record as served to the page.
std::string deployment_json();

// The User-Agent of the launcher's own requests: "Pelimor-QEL/linux-<version>".
std::string launcher_user_agent();

}  // namespace pq::shell
