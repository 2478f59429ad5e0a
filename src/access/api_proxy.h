// The page's service API calls, sent from the native side under the launcher's own
// User-Agent, with the proxy choice of BYPASS_PROXY.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::access {

// The most bytes of an API answer taken: every answer the page reads is far smaller.
inline constexpr uint64_t kMaxApiAnswerBytes = 8 << 20;
// The page gives up on its queries after this long; the request ends with it.
inline constexpr long kQueryTimeoutMs = 15'000;
// The page's queries: actions that change nothing, so an end by time loses no effect.
bool is_query_action(const std::string& url);

// The service API base: the development API host and /frp/api, no trailing "/".
std::string api_base();

// Sends one action and answers {data: the parsed body, headers: lower-case name -> value}.
// The HTTP status is not examined; an empty or non-JSON body is an error.
Result<nlohmann::json> proxy_api(const std::string& url, const std::string& method,
                                 const std::optional<nlohmann::json>& headers,
                                 const std::optional<nlohmann::json>& body);

// True when the native HTTP clients bypass the proxies of the environment.
bool check_proxy_bypass();

}  // namespace pq::access
