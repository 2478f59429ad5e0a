/*
 * Runs one HTTP exchange at a time over a reused curl easy handle, and percent-encodes text for
 * URLs and forms. Client::send resets the handle, sets its options from the Request and blocks in
 * curl_easy_perform, while curl calls on_header, on_body and on_progress on the same thread. These
 * share one Transfer on send's stack: they fill the Response and note why they ended the transfer.
 * Once curl returns, send reads those notes before curl's own code, which cannot tell a size limit
 * from a receiver that stopped.
 */
#include "platform/common/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include "platform/common/environment.h"

namespace pq::http {
namespace {

// curl_global_init has to come before other curl use. As a function-local static in Client's
// constructor this runs once, even when several threads build their first Client together.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State of one send, handed to the callbacks as their user pointer. It borrows the request and
// response, so it must not outlive that send.
struct Transfer {
  CURL* curl;
  const Request* request;
  Response* response;
  bool announced = false;
  bool stopped = false;
  bool too_large = false;
  bool cancelled = false;
  // Counted only when a limit is set, and never above it, so the subtraction in on_body cannot
  // wrap.
  uint64_t received = 0;
};

// Acts once per send: from the first body chunk, or after the transfer when no body came.
void announce(Transfer& t, CURL* curl) {
  if (t.announced) return;
  t.announced = true;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response->status);
  // curl reports -1 for an unknown length; content_length then stays empty instead of becoming a
  // huge unsigned number.
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) t.response->content_length = static_cast<uint64_t>(length);
  // After a transport failure there is no response to announce.
  if (t.request->on_response && t.response->status > 0) {
    t.request->on_response(t.response->status, t.response->content_length);
  }
}

// curl hands over one whole header line per call; returning any other count than it passed in
// would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.response->headers.clear();  // a new response (after a redirect or 100 Continue)
    return line.size();
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is dropped here.
  if (colon == std::string_view::npos) return line.size();
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t.response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  announce(t, t.curl);  // status and length are known before the first chunk
  size_t n = size * count;
  if (uint64_t limit = t.request->max_body_bytes; limit > 0) {
    const bool announced_over = t.response->content_length && *t.response->content_length > limit;
    // With a limit of 10 and 8 bytes received, a chunk of 3 exceeds the remaining 2 and is refused
    // whole. Subtracting from the limit avoids the overflow that adding n to received could bring.
    if (announced_over || n > limit - t.received) {
      t.too_large = true;
      // A count other than n makes curl stop with CURLE_WRITE_ERROR; the flag tells send the real
      // reason.
      return 0;
    }
    t.received += n;
  }
  if (t.request->on_chunk) {
    if (!t.request->on_chunk(std::string_view(data, n))) {
      t.stopped = true;
      return 0;
    }
  } else {
    t.response->body.append(data, n);
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->cancelled && t.request->cancelled()) {
    t.cancelled = true;
    // Any non-zero answer makes curl abort the transfer.
    return 1;
  }
  return 0;
}

std::string proxy_for(const std::string& url, bool bypass) {
  if (bypass) return "";
  auto env = platform::env_proxy_settings();
  bool https = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
  const std::string& specific = https ? env.https_proxy : env.http_proxy;
  // The proxy for the URL's own scheme wins; all_proxy only fills in when that one is empty.
  return specific.empty() ? env.all_proxy : specific;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    // Sizes are compared first because a string_view need not end in NUL, and so that "Content"
    // does not match "Content-Type".
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) return h.value;
  }
  return std::nullopt;
}

struct Client::Impl {
  CURL* curl = nullptr;
};

Client::Client() : impl_(std::make_unique<Impl>()) {
  static CurlGlobal global;
  // This can yield null; send reports it, as a constructor has no Result to return.
  impl_->curl = curl_easy_init();
}

Client::~Client() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

Result<Response> Client::send(const Request& request) {
  CURL* curl = impl_->curl;
  if (!curl) return fail("failed to initialise the HTTP client");
  // Drops the last send's options, among them pointers to its locals, but keeps open connections
  // and the DNS cache for reuse.
  curl_easy_reset(curl);

  Response response;
  Transfer transfer{curl, &request, &response};
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : request.headers) {
    // curl takes "Name:" as an order to remove a header; "Name;" is its way to send one with an
    // empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // Appending returns the head of the list, so ownership is released for the call and taken back
    // from its result.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // curl adds "Expect: 100-continue" to larger bodies; the service never asked for it.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  // A POST or PUT without a body must not carry the form type curl would invent for it.
  bool own_type = false;
  for (const auto& h : request.headers) own_type = own_type || strcasecmp(h.name.c_str(), "Content-Type") == 0;
  if (!request.body && !own_type && (request.method == "POST" || request.method == "PUT")) {
    headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
  }

  std::string proxy = proxy_for(request.url, request.bypass_proxy);
  std::string no_proxy = request.bypass_proxy ? "" : platform::env_proxy_settings().no_proxy;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!no_proxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  // curl keeps this pointer without copying the list, so headers must live until the transfer
  // ends.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (request.cancelled) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line on_progress would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (request.body) {
      // A GET with a body: keep the method, send the body.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
      // The explicit size lets a body contain NUL bytes. curl does not copy the data, so the
      // request must stay unchanged during the transfer.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
  } else if (request.method == "HEAD") {
    // Sends HEAD and keeps curl from waiting for a body that the announced length would suggest; a
    // body in the request is ignored.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST" || request.method == "PUT") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
      // An explicit size of zero makes curl announce Content-Length: 0.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
  }

  CURLcode code = curl_easy_perform(curl);
  // A response without a body, such as a 204 or the answer to HEAD, never reaches on_body, so it
  // is announced here.
  if (!transfer.announced) announce(transfer, curl);
  if (transfer.cancelled) return fail(kCancelledText);
  if (transfer.too_large) return fail(body_too_large(request.max_body_bytes));
  // A write error after on_chunk returned false is the receiver's own stop and gets its own text
  // below.
  if (code != CURLE_OK && !(transfer.stopped && code == CURLE_WRITE_ERROR)) {
    std::string text = curl_easy_strerror(code);
    // The buffer, when curl filled it, says more than the general text for the code.
    if (errbuf[0]) text = errbuf;
    return fail(text);
  }
  if (transfer.stopped) return fail("transfer stopped by the receiver");
  return response;
}

std::string body_too_large(uint64_t limit) { return "响应内容过大: 超过 " + std::to_string(limit) + " 字节"; }

std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char is outside isalnum's range and would index before
  // the hex digits.
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half comes first: byte 0xE4 gives digits 14 and 4, so "%E4". A space becomes
      // "%20", not "+".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Even an empty first field leaves "=" in out, so the separator is never missed.
    if (!out.empty()) out += '&';
    out += url_encode(k) + "=" + url_encode(v);
  }
  return out;
}

}  // namespace pq::http
