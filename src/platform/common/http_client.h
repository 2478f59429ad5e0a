// A small libcurl client: one per command call, reused for every request of that call.
// Proxies come from a locked reading of the environment, never from curl's own lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pq::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::string user_agent;
  bool bypass_proxy = false;
  long timeout_ms = 0;          // 0: no limit
  long connect_timeout_ms = 0;  // 0: curl's default
  // The most body bytes taken, collected or streamed; a longer body (or a longer announced
  // length) ends the transfer and the send fails with body_too_large(). 0: no limit.
  uint64_t max_body_bytes = 0;
  // Asked while the transfer runs, also while it waits for the host (at least once a
  // second); true ends it and the send fails with kCancelledText.
  std::function<bool()> cancelled;
  // Streams the body instead of collecting it; return false to stop the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Called once the status line and headers are in, with the announced length if any.
  std::function<void(long status, std::optional<uint64_t> content_length)> on_response;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // as received, names in their own case
  std::string body;             // empty when streamed
  std::optional<uint64_t> content_length;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A transport failure answers curl's description; any HTTP status is a Response.
  Result<Response> send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Failure texts of a send that the request's own bounds ended.
inline constexpr const char* kCancelledText = "请求已取消";
std::string body_too_large(uint64_t limit);

std::string url_encode(std::string_view text);
// "a=1&b=2" with both sides encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace pq::http
