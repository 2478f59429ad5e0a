// The bridge's routing rules, apart from WebKit so they can be exercised directly.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/webview/bridge.h"

namespace pq::platform {

// Applies the origin, permission and registry rules of docs/bridge.md to one call and
// answers it through reply (exactly once).
void route_call(const CallContext& context, const std::string& command, nlohmann::json args, Reply reply);

// Wraps a delivery function so that it runs at most once; if every copy of the reply is
// dropped unanswered, the call is answered with an error instead of hanging the page.
Reply make_reply(std::function<void(Result<nlohmann::json>)> deliver);

// {"ok":true,"value":...} or {"ok":false,"error":"..."}: what the bridge script receives.
std::string reply_envelope(const Result<nlohmann::json>& result);

}  // namespace pq::platform
