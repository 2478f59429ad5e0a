// The browser sign-in: a one-shot callback server on loopback and the code exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::access {

struct OAuthResponse {
  std::string authorization;
  bool flag = false;
  std::string msg;
  std::string data;
};
void to_json(nlohmann::json& j, const OAuthResponse& response);

// Starts work without waiting for it (the worker pool in the program, a thread in tests).
using Spawn = std::function<void(std::function<void()>)>;

// Opens a server on 127.0.0.1 at a port the system picks and answers "http://127.0.0.1:<port>".
// The server answers 404 to every target not beginning with "/oauth_callback" and stops after
// the first that does, having sent "oauth-code" and spawned the exchange for a non-empty code.
Result<std::string> start_local_oauth_server(Spawn spawn);

// The code of a callback URL, taken without percent-decoding; empty when there is none.
std::string callback_code(const std::string& url);

// Redeems the code at the service; without a redirect URL the default sign-in page is sent.
Result<OAuthResponse> oauth_callback(const std::string& code, const std::optional<std::string>& redirect_url);

// Redeems a code that reached the callback server and reports the outcome as "oauth-auth".
void complete_oauth_login(const std::string& code, uint16_t port);

// The page the browser shows after the redirect.
const std::string& callback_page();

}  // namespace pq::access
