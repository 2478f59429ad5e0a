/*
 * Exercises `proxy_api` and its helpers against servers on the loopback address: the request that
 * goes out, the answer built from the response, the size and time limits, and the variable that
 * bypasses a proxy. Most tests give the shared `Loopback` server a handler, make the call, then
 * look at what the server saw. The handler has to be set before each call, and the request counts
 * rely on every `serve` starting a fresh record. Where the exact bytes matter, the shared server
 * redirects the call to a plain socket that keeps them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "access/api_proxy.h"
#include "loopback.h"
#include "platform/common/environment.h"

namespace pq::access {
namespace {

using nlohmann::json;
using testing::Gate;
using testing::Loopback;
using testing::Seen;
using namespace std::chrono_literals;

void answer_ok(const httplib::Request&, httplib::Response& res) {
  res.set_content(R"({"flag":true,"msg":"ok","data":null})", "application/json");
}

// Makes one call and returns the single request it caused. The checks are EXPECT because gtest's
// ASSERT macros need a function that returns void; if nothing arrived, an empty `Seen` lets the
// caller's comparisons fail without reading `front()` of an empty list.
Seen send_and_capture(const std::string& url, const std::string& method, const std::optional<json>& headers,
                      const std::optional<json>& body) {
  Loopback::get().serve(answer_ok);
  auto answer = proxy_api(url, method, headers, body);
  EXPECT_TRUE(answer.ok()) << answer.error();
  auto seen = Loopback::get().seen();
  EXPECT_EQ(seen.size(), 1u);
  if (seen.empty()) return Seen{};
  EXPECT_EQ(seen.front().host, "dev_api");
  return seen.front();
}

// The first members after `name` are the arguments of the call; those starting with `sent_` are
// what the server must have received.
struct RequestCase {
  const char* name;
  std::string url;
  std::string method;
  std::optional<json> headers;
  std::optional<json> body;
  std::string sent_method;
  std::string sent_target;
  // Header expectations: a value that must arrive, or nullopt for a header that must not.
  std::vector<std::pair<std::string, std::optional<std::string>>> sent_headers;
  std::string sent_body;
};

TEST(ProxyApiRequest, IsShapedFromTheArguments) {
  // The user agent expected when the caller gives none; it carries the launcher version, so the
  // two have to change together.
  const std::string ua = "Pelimor-QEL/linux-0.8.1";
  const RequestCase cases[] = {
      {"method in any case, no headers or body",
       "getUserInfo",
       "Post",
       std::nullopt,
       std::nullopt,
       "POST",
       "/frp/api/getUserInfo",
       {{"User-Agent", ua}, {"Content-Type", std::nullopt}},
       ""},
      {"delete",
       "removeProxy",
       "delete",
       std::nullopt,
       std::nullopt,
       "DELETE",
       "/frp/api/removeProxy",
       {{"User-Agent", ua}},
       ""},
      {"empty url keeps one slash", "", "GET", std::nullopt, std::nullopt, "GET", "/frp/api/", {}, ""},
      {"leading slash doubles",
       "/getUserInfo",
       "GET",
       std::nullopt,
       std::nullopt,
       "GET",
       "/frp/api//getUserInfo",
       {},
       ""},
      {"question mark starts a query",
       "getNodeList?page=2",
       "GET",
       std::nullopt,
       std::nullopt,
       "GET",
       "/frp/api/getNodeList?page=2",
       {},
       ""},
      {"authorization kept",
       "getUserInfo",
       "POST",
       json{{"Authorization", "secret-auth"}},
       std::nullopt,
       "POST",
       "/frp/api/getUserInfo",
       {{"Authorization", "secret-auth"}},
       ""},
      {"names differing in case: the later key wins",
       "x",
       "POST",
       json{{"Authorization", "first"}, {"authorization", "second"}},
       std::nullopt,
       "POST",
       "/frp/api/x",
       {{"Authorization", "second"}},
       ""},
      {"unusable members dropped, UTF-8 value kept",
       "x",
       "GET",
       json{{"Accept", 5}, {"bad name", "v"}, {"X-Line", "a\nb"}, {"X-Null", nullptr}, {"X-Text", "中文 ok"}},
       std::nullopt,
       "GET",
       "/frp/api/x",
       {{"Accept", "*/*"},
        {"bad name", std::nullopt},
        {"X-Line", std::nullopt},
        {"X-Null", std::nullopt},
        {"X-Text", "中文 ok"}},
       ""},
      {"user agent replaced",
       "x",
       "GET",
       json{{"User-Agent", "other"}},
       std::nullopt,
       "GET",
       "/frp/api/x",
       {{"User-Agent", "other"}},
       ""},
      {"headers as text add nothing",
       "x",
       "GET",
       json("Authorization: x"),
       std::nullopt,
       "GET",
       "/frp/api/x",
       {{"User-Agent", ua}, {"Authorization", std::nullopt}},
       ""},
      {"headers as array add nothing",
       "x",
       "GET",
       json::array({"Authorization", "x"}),
       std::nullopt,
       "GET",
       "/frp/api/x",
       {{"User-Agent", ua}, {"Authorization", std::nullopt}},
       ""},
      {"body as sorted compact JSON",
       "newProxy",
       "POST",
       std::nullopt,
       json::parse(R"({"name":"网站","b":[1,{"z":0,"a":null}],"a":true})"),
       "POST",
       "/frp/api/newProxy",
       {{"Content-Type", "application/json"}},
       R"({"a":true,"b":[1,{"a":null,"z":0}],"name":"网站"})"},
      {"page's content type kept",
       "x",
       "POST",
       json{{"content-type", "text/plain"}},
       json{{"k", 1}},
       "POST",
       "/frp/api/x",
       {{"Content-Type", "text/plain"}},
       R"({"k":1})"},
      {"null body sends nothing",
       "x",
       "POST",
       std::nullopt,
       json(nullptr),
       "POST",
       "/frp/api/x",
       {{"Content-Type", std::nullopt}},
       ""},
  };
  for (const auto& c : cases) {
    // Names the row in every failure below, including those inside `send_and_capture`.
    SCOPED_TRACE(c.name);
    auto seen = send_and_capture(c.url, c.method, c.headers, c.body);
    EXPECT_EQ(seen.method, c.sent_method);
    EXPECT_EQ(seen.target, c.sent_target);
    EXPECT_EQ(seen.body, c.sent_body);
    for (const auto& [name, value] : c.sent_headers) {
      if (value) {
        // Exactly one: a header given by the caller must replace the default, not travel beside
        // it.
        EXPECT_EQ(seen.headers.count(name), 1u) << name;
        EXPECT_EQ(seen.header(name), *value) << name;
      } else {
        EXPECT_FALSE(seen.has(name)) << name;
      }
    }
  }
}

// A plain loopback socket that takes one request and keeps its bytes as they came, so that
// what a server library would tidy away (a bare line feed in a header) shows. The loopback
// server forwards the action to it.
class RawRequest {
 public:
  // Binds to port 0, so the system picks a free port, which `getsockname` then reads back for the
  // redirect. The thread starts even when binding failed; `accept` then fails at once and the
  // thread ends, so tests check `bound()` first.
  RawRequest() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::listen(listener_, 1) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    server_ = std::thread([this] { take(); });
    Loopback::get().serve([port](const httplib::Request&, httplib::Response& res) {
      // 307 makes the client repeat the same method and body at the new address; other redirect
      // codes allow a switch to GET without a body.
      res.status = 307;
      res.set_header("Location", "http://127.0.0.1:" + std::to_string(port) + "/status");
    });
  }
  // If no request ever came, the thread is still blocked in `accept`, and shutting the listener
  // down wakes it. The descriptor is closed only after the join, so the thread cannot use a number
  // that has been given to another file.
  ~RawRequest() {
    if (server_.joinable()) {
      ::shutdown(listener_, SHUT_RDWR);
      server_.join();
    }
    if (listener_ >= 0) ::close(listener_);
  }
  RawRequest(const RawRequest&) = delete;
  RawRequest& operator=(const RawRequest&) = delete;

  bool bound() const { return bound_; }
  // Everything received, once the request has been answered.
  const std::string& received() {
    // The join puts the thread's writes to `received_` before this read. It waits until a request
    // has been taken, so call it after the request was made.
    if (server_.joinable()) server_.join();
    return received_;
  }

 private:
  // Serves one connection. It reads until the request looks complete, sends a fixed JSON answer
  // and closes.
  void take() {
    int conn = ::accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    char buf[4096];
    // The head, and a body of up to a few bytes after it.
    while (received_.find("\r\n\r\n") == std::string::npos || received_.size() < received_.find("\r\n\r\n") + 6) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      // The client closed the connection or the read failed; what came so far is kept and still
      // answered.
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
      const bool sized = received_.find("Content-Length") != std::string::npos ||
                         received_.find("content-length") != std::string::npos;
      // Without a length header no body will follow, and waiting for one would hang both sides.
      // With one, reading goes on until two bytes follow the head: 4 for the blank line and 2 for
      // the body make the 6 above, just enough for "{}".
      if (received_.ends_with("\r\n\r\n") && !sized) break;
    }
    // The length 2 matches the body "[]", which the tests find again as the answer's `data`.
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
    (void)::write(conn, reply.data(), reply.size());
    ::close(conn);
  }

  int listener_ = -1;
  bool bound_ = false;
  std::thread server_;
  std::string received_;
};

TEST(ProxyApiRequest, GetCarriesABody) {
  // The network page's getNodeStatus sends GET with {}; a plain socket shows what arrives,
  // since a server library may not read a GET body at all.
  RawRequest raw;
  ASSERT_TRUE(raw.bound());
  // The empty object is a body in its own right and has to arrive as "{}"; only a null or absent
  // one sends nothing.
  auto answer = proxy_api("getNodeStatus", "GET", std::nullopt, json::object());
  const std::string& received = raw.received();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->at("data"), json::array());
  EXPECT_TRUE(received.starts_with("GET /status ")) << received;
  // The raw bytes are compared, so this also fixes the lower-case spelling of the header name.
  EXPECT_NE(received.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << received;
  EXPECT_TRUE(received.ends_with("\r\n\r\n{}")) << received;
}

TEST(ProxyApiRequest, HeaderValuesWithALineBreakAreNotSent) {
  RawRequest raw;
  ASSERT_TRUE(raw.bound());
  // Each value tries to start a header line of its own with a different kind of line break; `X-Ok`
  // shows that the other headers are still sent.
  const json headers{{"X-Lf", "a\nX-Injected-Lf: 1"},
                     {"X-Cr", "a\rX-Injected-Cr: 1"},
                     {"X-Crlf", "a\r\nX-Injected-Crlf: 1"},
                     {"X-Ok", "fine"}};
  auto answer = proxy_api("getNodeStatus", "GET", headers, std::nullopt);
  std::string head = raw.received();
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Lower case throughout, so the searches below do not depend on how the client spells header
  // names.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(head.find("\r\nx-ok: fine\r\n"), std::string::npos) << head;
  // "x-cr" also matches "x-crlf", so three names cover all the bad headers and whatever they tried
  // to add.
  for (const char* name : {"x-injected", "x-lf", "x-cr"}) EXPECT_EQ(head.find(name), std::string::npos) << name;
  // Every line feed must follow a carriage return and every carriage return must precede a line
  // feed, which catches a lone break anywhere in the request, not just in the headers named above.
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n') {
      EXPECT_TRUE(i > 0 && head[i - 1] == '\r') << "bare line feed at " << i;
    }
    if (head[i] == '\r') {
      EXPECT_TRUE(i + 1 < head.size() && head[i + 1] == '\n') << "bare carriage return at " << i;
    }
  }
}

TEST(ProxyApiRequest, UnsupportedMethodSendsNothing) {
  // Methods are accepted in any case, as "Post" shows above, so "head" is refused for the method
  // itself and not for its spelling.
  for (const char* method : {"PATCH", "head", "", "GETX"}) {
    Loopback::get().serve(answer_ok);
    auto answer = proxy_api("getUserInfo", method, std::nullopt, std::nullopt);
    ASSERT_FALSE(answer.ok()) << method;
    EXPECT_EQ(answer.error(), "不支持的HTTP方法");
    // The refusal must come before any network traffic, not as an answer from the server.
    EXPECT_TRUE(Loopback::get().seen().empty()) << method;
  }
}

struct ResponseCase {
  const char* name;
  testing::Handler handler;
  std::optional<json> data;  // nullopt: the call fails
  json headers;              // members that must be present with these values
  // An empty text is found in every string, so such a case only demands that the error is not
  // empty.
  std::string error_part;
};

// Any body that decodes as JSON is an answer, whatever the HTTP status: the 500 case succeeds,
// while the empty 204 and the HTML page sent with status 200 fail.
TEST(ProxyApiResponse, IsShapedFromWhatArrives) {
  const ResponseCase cases[] = {
      {"error status with a JSON body is an answer",
       [](const httplib::Request&, httplib::Response& res) {
         res.status = 500;
         res.set_content(R"({"flag":false,"msg":"服务器错误"})", "application/json");
       },
       json::parse(R"({"flag":false,"msg":"服务器错误"})"), json{{"content-type", "application/json"}}, ""},
      {"refreshed authorization and header names in lower case",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_header("Authorization", "fresh");
         res.set_header("X-Mixed-Case", "v");
         res.set_content(R"({"flag":true})", "application/json");
       },
       json{{"flag", true}}, json{{"authorization", "fresh"}, {"x-mixed-case", "v"}}, ""},
      {"a repeated header keeps its last value, a non-ASCII one is empty",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_header("Set-Cookie", "a=1");
         res.set_header("Set-Cookie", "b=2");
         // The bytes C3 A9 are "é" in UTF-8. The header stays in the answer, but with an empty
         // value.
         res.set_header("X-Bin", "caf\xC3\xA9");
         res.set_content("[1,2]", "application/json");
       },
       json::array({1, 2}), json{{"set-cookie", "b=2"}, {"x-bin", ""}}, ""},
      {"HTML body is an error",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("<html>502 Bad Gateway</html>", "text/html");
       },
       std::nullopt, json::object(), "error decoding response body"},
      {"empty body is an error", [](const httplib::Request&, httplib::Response& res) { res.status = 204; },
       std::nullopt, json::object(), "error decoding response body"},
      {"body cut short is the client's error",
       [](const httplib::Request&, httplib::Response& res) {
         // Announces 100 bytes, writes 7 and gives up, so the client sees the connection end
         // inside the body. The wording of that error belongs to the HTTP client, hence the empty
         // `error_part`.
         res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
           sink.write("{\"flag\"", 7);
           return false;
         });
       },
       std::nullopt, json::object(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback::get().serve(c.handler);
    auto answer = proxy_api("getUserInfo", "POST", std::nullopt, json::object());
    if (!c.data) {
      ASSERT_FALSE(answer.ok());
      EXPECT_FALSE(answer.error().empty());
      EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->at("data"), *c.data);
    const json& headers = answer->at("headers");
    // A missing header reads as null here, so it fails the comparison instead of throwing.
    for (const auto& [name, value] : c.headers.items()) EXPECT_EQ(headers.value(name, json()), value) << name;
    // Goes through all headers of the answer, including those the server library adds itself.
    for (const auto& [name, value] : headers.items()) {
      for (char ch : name) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch))) << name;
    }
  }
}

// The peak resident size of this process so far, in bytes.
uint64_t peak_resident_bytes() {
  // The kernel gives this value in kB, hence the factor 1024. It only ever rises, so a difference
  // of two readings is the growth of the peak between them. Without the line the result is 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// 200 MB of an endless JSON string, in 1 MiB pieces; counts what the client took.
struct HugeBody {
  static constexpr uint64_t kSize = 200'000'000;
  // Shared with the provider, which runs on a server thread and may still be writing when the test
  // reads the count or drops this object.
  std::shared_ptr<std::atomic<uint64_t>> sent = std::make_shared<std::atomic<uint64_t>>(0);

  void serve(httplib::Response& res, bool announce_length) const {
    auto piece = std::make_shared<std::string>(1 << 20, 'a');
    (*piece)[0] = '"';
    // A copy of the pointer, so that the lambda does not hold `this`.
    auto count = sent;
    // A provider with a length ends by itself; a chunked one says when it is done.
    auto write = [piece, count, announce_length](size_t offset, httplib::DataSink& sink) {
      // The last piece is shorter: 190 full pieces make 199229440 bytes, which leaves 770560 for
      // the last one.
      size_t n = std::min<uint64_t>(piece->size(), kSize - offset);
      // A failed write means that the client has gone; returning false ends the response.
      if (!sink.write(piece->data(), n)) return false;
      *count += n;
      if (offset + n >= kSize && !announce_length) sink.done();
      return true;
    };
    if (announce_length) {
      res.set_content_provider(kSize, "application/json",
                               [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
    } else {
      res.set_chunked_content_provider("application/json", write);
    }
  }
};

// Runs once with a Content-Length and once chunked, because without a length the client can notice
// the excess only while reading. Both must give the same error, whose 8388608 bytes are 8 MiB.
TEST(ProxyApiBounds, AHugeAnswerEndsAtTheCapWithAShortError) {
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with its length announced" : "chunked");
    // A new object for each round, so that its count starts at 0.
    HugeBody huge;
    Loopback::get().serve([&](const httplib::Request&, httplib::Response& res) { huge.serve(res, announced); });
    const uint64_t peak_before = peak_resident_bytes();
    auto answer = proxy_api("getUserProxies", "POST", std::nullopt, json::object());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "响应内容过大: 超过 8388608 字节");
    // The client stopped taking the body at the cap (allowing for what the sockets hold),
    // so its memory never held the whole answer.
    EXPECT_LT(huge.sent->load(), kMaxApiAnswerBytes + (32u << 20)) << "bytes the server wrote";
    // Handlers run inside this process, so the server's own 1 MiB piece counts as well. The bound
    // leaves room for that and for the 8 MiB cap, yet is far below the 200 MB of the whole body.
    EXPECT_LT(peak_resident_bytes() - peak_before, 64u << 20) << "growth of the peak resident size";
  }
}

TEST(ProxyApiBounds, AnUnterminatedStringKeepsTheReadersWordsCutShort) {
  // Within the cap, so the reader sees it all and quotes its start in its message.
  const std::string body = R"({"data":")" + std::string(4 << 20, 'a');
  Loopback::get().serve(
      [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  auto answer = proxy_api("getUserProxies", "POST", std::nullopt, json::object());
  ASSERT_FALSE(answer.ok());
  const std::string& error = answer.error();
  // The parser's message quotes the text it last read, which here is megabytes long; the error
  // passed on must stay short enough to show.
  EXPECT_LE(error.size(), 700u);
  // These are the JSON library's own words, so a change of its wording shows up here.
  EXPECT_TRUE(error.starts_with("error decoding response body: [json.exception.parse_error.101] parse error at line 1"))
      << error.substr(0, 300);
  EXPECT_NE(error.find("invalid string: missing closing quote; last read: '\"aaaa"), std::string::npos)
      << error.substr(0, 300);
  // The ellipsis marks the place where the message was cut.
  EXPECT_TRUE(error.ends_with("aaa…")) << error.substr(error.size() - 20);
}

TEST(ProxyApiBounds, AQueryToAHostThatNeverAnswersEndsWithThePagesLimit) {
  // Both handlers wait on this gate. It stays shut during the calls, so only the client's own
  // limit can end them.
  auto gate = std::make_shared<Gate>();
  // One host takes the request and sends nothing; the other trickles a byte at a time.
  Loopback::get().serve([gate](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Case") == "silent") {
      gate->wait();
      return;
    }
    // Each byte is a blank, which JSON allows before a value. As something arrives about every 200
    // ms, a limit on the silence between reads would never fire; only one on the whole call ends
    // this case.
    res.set_chunked_content_provider("application/json", [gate](size_t, httplib::DataSink& sink) {
      if (!sink.write(" ", 1)) return false;
      gate->wait(200ms);
      return !gate->is_open();
    });
  });
  // Declared before `open_at_end`, so it is destroyed after it. The future of an `async` call
  // waits for that call in its destructor, so the gate has to be open by then, even when an ASSERT
  // leaves the test early. A `shared_ptr` runs its deleter even for a null pointer, which is what
  // opens the gate.
  std::vector<std::future<Result<json>>> calls;
  // Lets the host go when the test ends, however it ends, before the calls are waited for.
  std::shared_ptr<void> open_at_end(nullptr, [gate](void*) { gate->open(); });
  for (const char* kind : {"silent", "trickle"}) {
    // Run side by side, so the test takes about one time limit and not two. The explicit policy
    // matters: a deferred call would never report `ready` to `wait_for`.
    calls.push_back(std::async(std::launch::async, [kind] {
      return proxy_api("getNodeList", "POST", json{{"X-Case", kind}}, json::object());
    }));
  }
  for (auto& call : calls) {
    // A guard far beyond the limit: without one the call would wait for the gate.
    ASSERT_EQ(call.wait_for(std::chrono::milliseconds(kQueryTimeoutMs) + 30s), std::future_status::ready);
    auto answer = call.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  }
  // Rules out that the calls ended because the server gave up first.
  EXPECT_FALSE(gate->is_open()) << "the calls ended before the host let them go";
}

// The names must match exactly: a longer path such as "getUserInfo/x" and the empty text are not
// queries.
TEST(ProxyApiBounds, OnlyThePagesQueriesHaveTheTimeLimit) {
  for (const char* query : {"getUserInfo", "getSignInfo", "getUserProxies", "getNodeList", "getNodeStatus"}) {
    EXPECT_TRUE(is_query_action(query)) << query;
  }
  for (const char* action : {"newProxy", "editProxy", "removeProxy", "changeProxy", "logout", "getUserInfo/x", ""}) {
    EXPECT_FALSE(is_query_action(action)) << action;
  }
}

// Restores the proxy variables this test changes.
class ProxyEnvironment : public ::testing::Test {
 protected:
  pq::testing::SavedProxyEnvironment saved_;
};

// Because the proxy refuses everything, the success of a call tells which way it went. Both
// spellings of the exclusion variable are removed, since an entry there for the loopback address
// could let requests past the proxy without the bypass.
TEST_F(ProxyEnvironment, OnlyExactlyTrueBypassesTheProxy) {
  // A proxy that refuses every connection: a request reaches the server only when it bypasses it.
  ASSERT_TRUE(platform::env_write("http_proxy", "http://127.0.0.1:1").ok());
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Only the lower-case word counts; "TRUE" and "1" leave the proxy in use.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"true", true}, {"TRUE", false}, {"1", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [value, bypass] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    // An unset variable is a case of its own, apart from one set to the empty text.
    if (value) {
      ASSERT_TRUE(platform::env_write("BYPASS_PROXY", *value).ok());
    } else {
      ::unsetenv("BYPASS_PROXY");
    }
    EXPECT_EQ(check_proxy_bypass(), bypass);
    Loopback::get().serve(answer_ok);
    auto answer = proxy_api("getUserInfo", "POST", std::nullopt, std::nullopt);
    EXPECT_EQ(answer.ok(), bypass);
    if (!bypass) {
      EXPECT_FALSE(answer.error().empty()) << "the refused proxy connection is the client's error";
    }
    // The server's own count confirms it: one request with the bypass, none when the call went to
    // the proxy.
    EXPECT_EQ(Loopback::get().seen().size(), bypass ? 1u : 0u);
  }
}

}  // namespace
}  // namespace pq::access
