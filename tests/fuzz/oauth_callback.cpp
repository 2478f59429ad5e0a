// Any bytes on a connection to the local sign-in callback server, and any text as the
// callback URL the code is taken from.
//
// The server always answers and closes (never a crash or a hang); it takes a callback only
// from a target that begins with "/oauth_callback", announces it once as "oauth-code" with
// the URL made of its own address and that target and the code of that URL, starts the
// exchange exactly when the code is not empty, and then serves no further callback. The
// code is the text after the first "code=" piece of the query, up to the next "=".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "access/oauth.h"
#include "platform/webview/events.h"

namespace {

using nlohmann::json;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "oauth callback fuzz fault: %s\n", what.c_str());
  std::abort();
}

struct Seen {
  std::mutex mutex;
  std::vector<json> announced;    // "oauth-code" payloads
  std::vector<std::string> page;  // the same as the page gets them
  int exchanges = 0;              // started, never run: they would talk to the service
};

Seen& seen() {
  static Seen s;
  return s;
}

struct Server {
  std::string base;  // "http://127.0.0.1:<port>"
  uint16_t port = 0;
};

Server open_server() {
  auto base = pq::access::start_local_oauth_server([](std::function<void()>) {
    std::lock_guard lock(seen().mutex);
    ++seen().exchanges;
  });
  if (!base) fault("the server did not start: " + base.error());
  Server server{base.value(), 0};
  server.port = static_cast<uint16_t>(std::stoi(server.base.substr(server.base.rfind(':') + 1)));
  return server;
}

// Sends the bytes, ends the sending side and reads the answer to its end. The fuzzer's
// timer interrupts calls now and then; they are made again.
std::string exchange(uint16_t port, std::string_view bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 && errno == EINTR) {
  }
  if (rc != 0 && errno != EISCONN) fault(std::string("the server is gone: ") + std::strerror(errno));
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close after an answer it could give early
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[8192];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) fault("no answer within 10 seconds");
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// The code as the sign-in callback defines it, read by other means than the product's.
std::string expected_code(const std::string& url) {
  size_t question = url.find('?');
  if (question == std::string::npos) return "";
  size_t end = url.find('?', question + 1);
  std::string query = url.substr(question + 1, end == std::string::npos ? std::string::npos : end - question - 1);
  size_t at = 0;
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string piece = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (piece.starts_with("code=")) return piece.substr(5, piece.find('=', 5) - 5);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pq::platform::set_window_sink(
      [](const std::string& name, const std::string& text, pq::platform::Receipt) -> pq::Result<void> {
        std::lock_guard lock(seen().mutex);
        if (name == "oauth-code") seen().page.push_back(text);
        return {};
      });
  pq::platform::listen_native("oauth-code", [](const std::string&, const json& payload) {
    std::lock_guard lock(seen().mutex);
    seen().announced.push_back(payload);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string url = "http://127.0.0.1:1" + std::string(bytes);
  if (pq::access::callback_code(url) != expected_code(url)) fault("took another code from " + url);

  // One server serves one callback, so a new one is opened after it took one.
  static std::optional<Server> server;
  if (!server) server = open_server();
  {
    std::lock_guard lock(seen().mutex);
    seen().announced.clear();
    seen().page.clear();
    seen().exchanges = 0;
  }
  const std::string answer = exchange(server->port, bytes);
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) fault("an answer that is not HTTP: " + answer.substr(0, 40));

  std::lock_guard lock(seen().mutex);
  if (seen().announced.empty()) {
    if (answer.starts_with("HTTP/1.1 200")) fault("a callback page without an announced code");
    if (seen().exchanges) fault("an exchange without a callback");
    return 0;
  }
  if (seen().announced.size() != 1) fault("more than one callback from one server");
  const json& event = seen().announced.front();
  const std::string announced_url = event.value("url", "");
  if (!announced_url.starts_with(server->base + "/oauth_callback")) fault("a callback for " + announced_url);
  if (event.value("code", std::string("\x01")) != expected_code(announced_url)) {
    fault("announced another code for " + announced_url);
  }
  if (seen().exchanges != (expected_code(announced_url).empty() ? 0 : 1)) fault("exchanges do not match the code");
  // The page's copy is JSON, and the same where the target was UTF-8.
  if (seen().page.size() != 1) fault("the page did not get the callback once");
  const json page = json::parse(seen().page.front(), nullptr, false);
  if (!page.is_object() || !page["url"].is_string() || !page["code"].is_string()) {
    fault("the page got " + seen().page.front());
  }
  if (g_utf8_validate(announced_url.data(), static_cast<gssize>(announced_url.size()), nullptr) && page != event) {
    fault("the page got another callback: " + seen().page.front());
  }
  server.reset();
  return 0;
}
