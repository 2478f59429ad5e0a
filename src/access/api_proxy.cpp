/*
 * Forwards one API call of the page to the service and repacks the answer as JSON. proxy_api
 * checks the method, merges the page's usable headers over the launcher's defaults, serialises the
 * body, sends the request and decodes what comes back. Failures along the way are returned as a
 * Result error with the text to show. Each call builds its own client and request, so calls share
 * no state here.
 */
#include "access/api_proxy.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "access/common.h"
#include "platform/common/environment.h"
#include "platform/common/http_client.h"
#include "platform/common/json_body.h"
#include "shell/endpoints.h"

namespace pq::access {
namespace {

using nlohmann::json;

// Takes an unsigned char because isalnum is undefined for negative values, which a plain char from
// non-ASCII text can have.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

// Refuses control characters, above all CR and LF, which could end the header early. Bytes from
// 0x80 up pass, so UTF-8 text is accepted, and so is an empty value. Without the cast those bytes
// could be negative and fail the comparison.
bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Accepts the four verbs in any letter case and returns them in capitals: "Post" gives "POST",
// "patch" gives nothing.
std::optional<std::string> http_method(const std::string& method) {
  auto m = lower(method);
  if (m == "get" || m == "post" || m == "put" || m == "delete") {
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
    return m;
  }
  return std::nullopt;
}

// The page's headers that can be sent: text values under valid names, the later of two
// names that differ only in letter case winning (json objects iterate in key order).
std::map<std::string, std::string> usable_headers(const std::optional<json>& headers) {
  std::map<std::string, std::string> out;
  if (!headers || !headers->is_object()) return out;
  for (const auto& [key, value] : headers->items()) {
    if (!value.is_string() || !is_header_name(key)) continue;
    const auto& text = value.get_ref<const std::string&>();
    if (!is_header_value(text)) continue;
    // Capitals sort before small letters, so of "X-Id" and "x-id" the second is visited later and
    // its value stays.
    out[lower(key)] = text;
  }
  return out;
}

}  // namespace

bool is_query_action(const std::string& url) {
  for (const char* name : {"getUserInfo", "getSignInfo", "getUserProxies", "getNodeList", "getNodeStatus"}) {
    if (url == name) return true;
  }
  return false;
}

std::string api_base() { return shell::endpoint("dev_api") + "/frp/api"; }

Result<json> proxy_api(const std::string& url, const std::string& method, const std::optional<json>& headers,
                       const std::optional<json>& body) {
  http::Client client;
  http::Request request;
  request.bypass_proxy = platform::env_switch_on("BYPASS_PROXY");
  request.url = api_base() + "/" + url;
  request.max_body_bytes = kMaxApiAnswerBytes;
  // Other actions get no time limit here, since stopping one midway could hide whether it took
  // effect.
  if (is_query_action(url)) request.timeout_ms = kQueryTimeoutMs;

  auto verb = http_method(method);
  if (!verb) return fail("不支持的HTTP方法");
  request.method = *verb;

  std::map<std::string, std::string> outgoing{{"user-agent", shell::launcher_user_agent()}};
  // Keys are in lower case on both sides, so a User-Agent given by the page replaces the
  // launcher's instead of being sent beside it.
  for (auto& [name, value] : usable_headers(headers)) outgoing[name] = value;

  if (body && !body->is_null()) {
    // Invalid UTF-8 in the body is replaced; the default handler would throw.
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
    // try_emplace leaves a content type chosen by the page untouched.
    outgoing.try_emplace("content-type", "application/json");
  }
  for (auto& [name, value] : outgoing) request.headers.push_back({name, value});

  auto response = client.send(request);
  if (!response) return fail(response.error());

  json response_headers = json::object();
  for (const auto& h : response->headers) {
    // A value that is not plain text is reported as an empty string, and of repeated names the
    // last one stays.
    response_headers[lower(h.name)] = is_visible_ascii(h.value) ? h.value : "";
  }
  auto data = platform::decode_json_body(response->body);
  if (!data) return fail(data.error());
  return json{{"data", std::move(data.value())}, {"headers", std::move(response_headers)}};
}

bool check_proxy_bypass() { return platform::env_switch_on("BYPASS_PROXY"); }

}  // namespace pq::access
