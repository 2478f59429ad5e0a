/*
 * Fetches the update feed and answers with a ready-made notice when its `version` is newer than
 * the running one. A feed that cannot be fetched or decoded is an error, while a decoded one
 * without a usable `version` counts as nothing newer. Versions are compared as lists of numbers
 * split at the dots.
 */
#include "update/check.h"

#include <cstdint>
#include <vector>

#include "platform/common/console.h"
#include "platform/common/debug_text.h"
#include "platform/common/http_client.h"
#include "platform/common/json_body.h"
#include "platform/desktop/updater.h"
#include "shell/config.h"
#include "shell/endpoints.h"

namespace pq::update {
namespace {

using nlohmann::json;

// One leading "+" is accepted. Text with any other non-digit is 0 as a whole, so "1-beta" gives 0
// and not 1.
uint32_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most UINT32_MAX before the next multiplication
    // and the 64-bit sum cannot overflow.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

// The list is never empty: "" gives {0}, and "v1.2." gives {1, 2, 0} because the text after the
// last dot counts too.
std::vector<uint32_t> version_parts(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(
        version_part(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Result<json> fetch_feed(const std::string& url) {
  http::Client client;
  http::Request request;
  request.url = url;
  request.max_body_bytes = platform::updater::kMaxFeedBytes;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("API 请求失败: " + platform::updater::status_text(response->status));
  }
  return platform::decode_json_body(response->body);
}

}  // namespace

void to_json(json& j, const UpdateInfo& info) {
  j = json{{"title", info.title}, {"latest", info.latest}, {"msg", info.msg}};
}

// The first differing part decides: 0.8.1 is older than 0.10 because 8 < 10. When the shared parts
// are equal, 1.0 is older than 1.0.0.
bool compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  size_t n = std::min(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pa[i] < pb[i];
  }
  return pa.size() < pb.size();
}

std::string feed_url() { return shell::endpoint("operator_api") + "/updater/pmqel"; }

Result<json> check_update() { return check_update_at(feed_url()); }

Result<json> check_update_at(const std::string& url) {
  platform::print_line(std::string("当前版本: ") + shell::kQelVersion);
  auto feed = fetch_feed(url);
  if (!feed) {
    platform::print_line("检查更新失败: " + feed.error());
    return fail(feed.error());
  }
  const json& answer = feed.value();
  if (!answer.is_object()) return json(nullptr);
  auto version = answer.find("version");
  if (version == answer.end() || !version->is_string()) return json(nullptr);
  const std::string latest = version->get<std::string>();
  platform::print_line("服务器版本: " + latest);
  if (!compare_versions(shell::kQelVersion, latest)) return json(nullptr);
  // Notes are optional; when they are missing or not a string, `msg` is empty and the update is
  // still announced.
  auto notes = answer.find("notes");
  return json(
      UpdateInfo{"发现新版本", latest, notes != answer.end() && notes->is_string() ? notes->get<std::string>() : ""});
}

}  // namespace pq::update
