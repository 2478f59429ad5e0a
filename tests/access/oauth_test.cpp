/*
 * Drives the local sign-in server over real loopback connections and checks the browser's answer,
 * the emitted events and the form posted to the exchange. Most tests set the exchange's reply with
 * exchange_answers, create an EventRecorder, start a server whose background tasks go through a
 * Spawner, and then send requests through httplib or a raw socket. A request for the callback ends
 * its server, while other targets get a 404 and leave it listening. The exchange is played by the
 * shared Loopback service, so each test that depends on its reply sets it first. The CodeExchange
 * tests skip the server and call oauth_callback directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "access/oauth.h"
#include "loopback.h"
#include "platform/webview/events.h"
#include "support/events.h"
#include "support/sockets.h"

namespace pq::access {
namespace {

using nlohmann::json;
using testing::body_of;
using testing::Loopback;
using testing::RawConnection;
using testing::status_line;
using testing::thread_count;
using testing::threads_named;

using testing::EventRecorder;

// Spawned exchanges run on threads the test joins before it ends.
struct Spawner {
  std::vector<std::thread> threads;
  // The returned function captures this, so the Spawner must stay at one address and be alive
  // whenever a server hands over a task.
  Spawn spawn() {
    return [this](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  }
  // Destroying a joinable std::thread terminates the process, hence the joins. Locals are
  // destroyed in reverse order, so a Spawner declared after the EventRecorder finishes its
  // exchanges while the recorder still exists.
  ~Spawner() {
    for (auto& t : threads) t.join();
  }
};

uint16_t port_of(const std::string& base) {
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  return static_cast<uint16_t>(std::stoi(base.substr(17)));
}

// Replaces the shared service's reply for the exchange request. An empty authorization leaves the
// header out altogether, which is how the tests produce the missing-header failure.
void exchange_answers(std::string authorization, std::string body, int status = 200) {
  // The handler runs after this function has returned, so it captures the strings by copy.
  Loopback::get().serve([=](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/oauth2/callback") return void(res.status = 404);
    res.status = status;
    if (!authorization.empty()) res.set_header("Authorization", authorization);
    res.set_content(body, "application/json");
  });
}

// The query is the text between the first and second question marks: `?x=1?code=abc` leaves only
// `x=1` and gives no code, while `?code=abc?x=1` gives abc. A parameter name must match whole, so
// mycode does not count, and a value ends at the next equals sign, so `code=a=b` gives a. A
// missing code and an empty one both come back as an empty string.
TEST(CallbackCode, IsTakenFromTheFirstQueryWithoutDecoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:1/oauth_callback?code=abc&state=x", "abc"},
      {"http://127.0.0.1:1/oauth_callback?state=x&code=abc", "abc"},
      {"http://127.0.0.1:1/oauth_callback?mycode=no&code=yes", "yes"},
      {"http://127.0.0.1:1/oauth_callback?mycode=no", ""},
      {"http://127.0.0.1:1/oauth_callback?code=a%2Bb%20c", "a%2Bb%20c"},
      {"http://127.0.0.1:1/oauth_callback?code=a=b", "a"},
      {"http://127.0.0.1:1/oauth_callback?code=", ""},
      {"http://127.0.0.1:1/oauth_callback?x=1?code=abc", ""},
      {"http://127.0.0.1:1/oauth_callback?code=abc?x=1", "abc"},
      {"http://127.0.0.1:1/oauth_callback", ""},
      {"http://127.0.0.1:1/oauth_callback?", ""},
  };
  for (const auto& [url, code] : cases) EXPECT_EQ(callback_code(url), code) << url;
}

TEST(BrowserSignIn, CallbackReportsTheCodeThenTheExchange) {
  exchange_answers("auth-from-exchange", R"({"flag":true,"msg":"登录成功","data":{"user":"x"}})");
  EventRecorder events;
  Spawner spawner;
  auto base = start_local_oauth_server(spawner.spawn());
  ASSERT_TRUE(base.ok()) << base.error();
  uint16_t port = port_of(base.value());

  httplib::Client browser("127.0.0.1", port);
  // The last target is one character short of the callback path. The same server has to survive
  // all three refusals to answer the callback below.
  for (const char* other : {"/", "/favicon.ico", "/oauth_callbac"}) {
    auto res = browser.Get(other);
    ASSERT_TRUE(res) << other;
    EXPECT_EQ(res->status, 404) << other;
    EXPECT_EQ(res->body, "Not Found");
  }
  EXPECT_TRUE(events.events().empty()) << "other targets send nothing";

  const std::string target = "/oauth_callback?state=s1&code=c%2B1&next=y";
  auto res = browser.Get(target.c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->body, callback_page());

  // The exchange runs on a spawned thread and may finish after the browser has its page, so the
  // test waits for both events.
  auto seen = events.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "oauth-code");
  // The reported url is the server's base plus the target as received, with the escape in the code
  // left undecoded.
  EXPECT_EQ(seen[0].payload, (json{{"code", "c%2B1"}, {"url", "http://127.0.0.1:" + std::to_string(port) + target}}));
  EXPECT_EQ(seen[1].name, "oauth-auth");
  // The exchange sent an object as data. Only text is passed on, so the event carries an empty
  // string there.
  EXPECT_EQ(seen[1].payload,
            (json{{"authorization", "auth-from-exchange"}, {"data", ""}, {"flag", true}, {"msg", "登录成功"}}));

  auto exchange = Loopback::get().seen();
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].host, "dev_api");
  EXPECT_EQ(exchange[0].method, "POST");
  EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");
  httplib::Params form;
  // Parsing decodes the form once, so getting c%2B1 back means the body carried c%252B1. Had the
  // code been posted without escaping its percent sign, this would read c+1.
  httplib::detail::parse_query_text(exchange[0].body, form);
  EXPECT_EQ(form.find("code")->second, "c%2B1") << "the code is passed on as received";
  EXPECT_EQ(form.find("redirect_url")->second, base.value() + "/oauth_callback");

  // One callback only: the port is closed once it has been answered.
  httplib::Client again("127.0.0.1", port);
  EXPECT_FALSE(again.Get("/oauth_callback?code=second"));
}

TEST(BrowserSignIn, CallbackWithoutACodeStartsNoExchange) {
  exchange_answers("never", "{}");
  // The path is matched by its beginning, so /oauth_callbackx counts as a callback too. Each of
  // the three ends its server, so each round starts a new one.
  for (const char* target : {"/oauth_callback", "/oauth_callback?code=", "/oauth_callbackx?state=1"}) {
    SCOPED_TRACE(target);
    EventRecorder events;
    Spawner spawner;
    auto base = start_local_oauth_server(spawner.spawn());
    ASSERT_TRUE(base.ok());
    httplib::Client browser("127.0.0.1", port_of(base.value()));
    auto res = browser.Get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto seen = events.wait_for(1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "oauth-code");
    EXPECT_EQ(seen[0].payload["code"], "");
    // No task was handed over, so an empty code stops the flow before the exchange rather than
    // making it fail.
    EXPECT_TRUE(spawner.threads.empty());
  }
  EXPECT_TRUE(Loopback::get().seen().empty());
}

// Requests are written by hand on a raw socket so that a second question mark, an unusual method
// or a missing Host header arrives unaltered. In the POST case the code comes from the target and
// the body is ignored.
TEST(BrowserSignIn, TargetReachesTheHandlerExactlyAsSent) {
  exchange_answers("tok", R"({"flag":true})");
  struct Case {
    const char* request;
    const char* target;
    const char* code;
  };
  const Case cases[] = {
      {"GET /oauth_callback?code=abc?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/oauth_callback?code=abc?x=1", "abc"},
      {"GET /oauth_callback?x=1?code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/oauth_callback?x=1?code=abc", ""},
      {"POST /oauth_callback?code=p1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "/oauth_callback?code=p1", "p1"},
      {"PURGE /oauth_callback?code=m%7C1 HTTP/1.0\r\n\r\n", "/oauth_callback?code=m%7C1", "m%7C1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EventRecorder events;
    Spawner spawner;
    auto base = start_local_oauth_server(spawner.spawn());
    ASSERT_TRUE(base.ok()) << base.error();
    uint16_t port = port_of(base.value());
    RawConnection browser(port);
    ASSERT_TRUE(browser.connected());
    ASSERT_TRUE(browser.send(c.request));
    auto answer = browser.answer();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << answer.substr(0, 200);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole page twice.
    EXPECT_TRUE(body_of(answer) == callback_page());
    // The exchange a code starts may already have reported after it; the code comes first.
    auto seen = events.wait_for(1);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "oauth-code");
    EXPECT_EQ(seen[0].payload, (json{{"code", c.code}, {"url", base.value() + c.target}}));
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.name == "oauth-code"; }), 1);
    // The first character of an empty string is the terminator, so a case without a code expects 0
    // threads and any other expects 1.
    EXPECT_EQ(spawner.threads.size(), *c.code ? 1u : 0u);
    // The callback ended the server, with or without a code.
    EXPECT_FALSE(RawConnection(port).connected());
  }
}

TEST(BrowserSignIn, OtherTargetsOfAnyMethodGetNotFound) {
  EventRecorder events;
  Spawner spawner;
  auto base = start_local_oauth_server(spawner.spawn());
  ASSERT_TRUE(base.ok());
  uint16_t port = port_of(base.value());
  for (const char* request : {"DELETE /favicon.ico HTTP/1.1\r\n\r\n", "GET /?a=1?b=2 HTTP/1.1\r\n\r\n",
                              "OPTIONS /oauth_callbac HTTP/1.1\r\n\r\n"}) {
    RawConnection other(port);
    ASSERT_TRUE(other.send(request)) << request;
    auto answer = other.answer();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found") << request;
    EXPECT_EQ(body_of(answer), "Not Found");
  }
  EXPECT_TRUE(events.events().empty());
  // After three refusals the server still answers its callback. The code is empty, so no exchange
  // starts and the test needs no prepared reply.
  RawConnection browser(port);
  ASSERT_TRUE(browser.send("GET /oauth_callback?code= HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(status_line(browser.answer()), "HTTP/1.1 200 OK");
}

TEST(BrowserSignIn, SlowAndOversizedConnectionsDoNotHoldUpTheCallback) {
  exchange_answers("tok", R"({"flag":true})");
  EventRecorder events;
  Spawner spawner;
  auto base = start_local_oauth_server(spawner.spawn());
  ASSERT_TRUE(base.ok());
  uint16_t port = port_of(base.value());

  // More connections than any pool of workers, each trickling its head a byte at a time.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 24; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(slow.back()->send("G"));
  }
  // Shared between the test and the trickle thread, so it has to be atomic.
  std::atomic<bool> answered{false};
  // Uses the connections by reference, so they must outlive the join below, and the test leaves
  // them alone while this thread runs.
  std::thread trickle([&] {
    while (!answered) {
      for (auto& connection : slow) connection->send("E");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  RawConnection oversized(port);
  // The request line holds 65536 filler characters and never ends, so the refusal can only come
  // from the size limit, not from a complete request. The result of send is ignored because the
  // server may close before everything is written.
  oversized.send("GET /oauth_callback?code=" + std::string(64 * 1024, 'x'));
  EXPECT_TRUE(status_line(oversized.answer()).starts_with("HTTP/1.1 431 ")) << "a head beyond the limit is refused";

  RawConnection browser(port);
  ASSERT_TRUE(browser.send("GET /oauth_callback?code=late HTTP/1.1\r\n\r\n"));
  auto answer = browser.answer();
  // Set only once the browser's answer is in, so the slow connections are still sending while the
  // callback is served.
  answered = true;
  trickle.join();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  auto seen = events.wait_for(1);
  ASSERT_GE(seen.size(), 1u);
  // The first code reported is late: the oversized request began with the callback path too, but
  // was refused without an event.
  EXPECT_EQ(seen[0].payload["code"], "late");
}

TEST(BrowserSignIn, AnAbandonedServerHoldsOneThread) {
  // The test's own service is up with all its threads before anything is counted: each host
  // makes its worker threads before it takes its first connection.
  exchange_answers("tok", "{}");
  for (const auto& [host, port] : Loopback::get().ports())
    ASSERT_TRUE(httplib::Client(Loopback::get().base(host)).Get("/"));
  // Both counts are baselines, because the shared service may own threads of the same name.
  const size_t before = thread_count(), servers_before = threads_named("loopback-http");
  Spawner spawner;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 20; ++i) {
    auto base = start_local_oauth_server(spawner.spawn());
    ASSERT_TRUE(base.ok());
    ports.push_back(port_of(base.value()));
  }
  // Each server has answered something, so whatever it starts lazily is running.
  for (uint16_t port : ports) {
    RawConnection probe(port);
    probe.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(probe.answer()), "HTTP/1.1 404 Not Found");
  }
  // The named count must match exactly, one for each of the 20 servers. The total is an upper
  // bound, which leaves no room for extra workers per server but allows unrelated threads to end
  // meanwhile.
  EXPECT_EQ(threads_named("loopback-http"), servers_before + ports.size());
  EXPECT_LE(thread_count(), before + ports.size());
}

TEST(BrowserSignIn, EachServerServesItsOwnCallback) {
  exchange_answers("a", R"({"flag":true})");
  EventRecorder events;
  Spawner spawner;
  auto first = start_local_oauth_server(spawner.spawn());
  auto second = start_local_oauth_server(spawner.spawn());
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_NE(first.value(), second.value());
  // Callbacks go in the opposite order to the starts, so the urls compared below show which server
  // handled which request.
  for (const auto& base : {second.value(), first.value()}) {
    httplib::Client browser("127.0.0.1", port_of(base));
    auto res = browser.Get("/oauth_callback?code=one");
    ASSERT_TRUE(res) << base;
    EXPECT_EQ(res->status, 200);
  }
  // Four events are due, a code and an exchange result from each server. Results come from
  // separate threads and can land between the codes, so only the code events are compared in
  // order.
  auto seen = events.wait_for(4);
  std::vector<std::string> urls;
  for (const auto& [name, payload] : seen) {
    if (name == "oauth-code") urls.push_back(payload["url"]);
  }
  EXPECT_EQ(urls, (std::vector<std::string>{second.value() + "/oauth_callback?code=one",
                                            first.value() + "/oauth_callback?code=one"}));
}

// The body claims flag true, but without an Authorization header the exchange fails and the event
// says false. A failure carries just flag and msg, with no authorization or data member.
TEST(BrowserSignIn, FailedExchangeIsReportedWithFlagFalse) {
  exchange_answers("", R"({"flag":true,"msg":"ok"})");
  EventRecorder events;
  Spawner spawner;
  auto base = start_local_oauth_server(spawner.spawn());
  ASSERT_TRUE(base.ok());
  httplib::Client browser("127.0.0.1", port_of(base.value()));
  ASSERT_TRUE(browser.Get("/oauth_callback?code=zzz"));
  auto seen = events.wait_for(2);
  EXPECT_EQ(seen[1].name, "oauth-auth");
  EXPECT_EQ(seen[1].payload, (json{{"flag", false}, {"msg", "登录失败: 未能找到 Authorization"}}));
}

TEST(BrowserSignIn, CallbackPageNeverWritesTheCodeIntoMarkup) {
  const auto& page = callback_page();
  EXPECT_NE(page.find("<title>正在登录至启动器</title>"), std::string::npos);
  EXPECT_NE(page.find("'pelimor://login?code=' + encodeURIComponent(code)"), std::string::npos);
  // These browser calls parse text as markup, so none may appear anywhere in the page, not even in
  // a comment or a string.
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
    EXPECT_EQ(page.find(sink), std::string::npos) << sink;
  }
}

// A row with an answer expects success and leaves error unused. A row without one expects a
// failure whose text begins with error.
struct ExchangeCase {
  const char* name;
  int status;
  std::string authorization;
  std::string body;
  std::optional<json> answer;
  std::string error;
};

// The HTTP status does not decide the outcome: a 500 with the header and a JSON body is still an
// answer. Members of the wrong type fall back to defaults, so flag "true" reads as false and msg 5
// as empty text. The body must parse as JSON, though: `[1]` gives all defaults, while an empty
// body is an error.
TEST(CodeExchange, AnswersFromTheHeaderAndTheBody) {
  const ExchangeCase cases[] = {
      {"success", 200, "tok", R"({"flag":true,"msg":"登录成功","data":"d"})",
       json{{"authorization", "tok"}, {"flag", true}, {"msg", "登录成功"}, {"data", "d"}}, ""},
      {"error status is still an answer", 500, "tok", R"({"flag":false,"msg":"code 已使用"})",
       json{{"authorization", "tok"}, {"flag", false}, {"msg", "code 已使用"}, {"data", ""}}, ""},
      {"members of other types", 200, "tok", R"({"flag":"true","msg":5,"data":{"a":1}})",
       json{{"authorization", "tok"}, {"flag", false}, {"msg", ""}, {"data", ""}}, ""},
      {"body not an object", 200, "tok", "[1]",
       json{{"authorization", "tok"}, {"flag", false}, {"msg", ""}, {"data", ""}}, ""},
      {"no authorization header", 200, "", R"({"flag":true})", std::nullopt, "登录失败: 未能找到 Authorization"},
      {"authorization not visible ASCII", 200, "t\xC3\xB6k", R"({"flag":true})", std::nullopt,
       "failed to convert header to a str"},
      {"body not JSON", 200, "tok", "<html>", std::nullopt, "error decoding response body"},
      {"empty body", 200, "tok", "", std::nullopt, "error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exchange_answers(c.authorization, c.body, c.status);
    auto answer = oauth_callback("code-1", "http://127.0.0.1:9/oauth_callback");
    if (c.answer) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(json(answer.value()), *c.answer);
    } else {
      ASSERT_FALSE(answer.ok());
      // Only the beginning is compared, so further detail may follow the fixed text.
      EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
      // The authorization value must not leak into an error. The check is a plain substring
      // search, so an error text containing a word such as "token" would fail it as well.
      EXPECT_EQ(answer.error().find("tok"), std::string::npos);
    }
  }
}

TEST(CodeExchange, RedirectAddressDefaultsOnlyWhenAbsent) {
  // An absent redirect is replaced by the default address, but an empty string counts as given and
  // is sent empty.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, Loopback::get().base("maker_static") + "/pmqel_login"},
      {"", ""},
      {"http://127.0.0.1:5/oauth_callback", "http://127.0.0.1:5/oauth_callback"},
  };
  for (const auto& [redirect, sent] : cases) {
    exchange_answers("tok", "{}");
    ASSERT_TRUE(oauth_callback("a b&c", redirect).ok());
    auto seen = Loopback::get().seen();
    // Holds in every round only because setting a new reply also starts a new record of requests.
    ASSERT_EQ(seen.size(), 1u);
    httplib::Params form;
    httplib::detail::parse_query_text(seen[0].body, form);
    // The space and the ampersand must be escaped when posted. A bare ampersand would end the
    // value at "a b" and start another parameter.
    EXPECT_EQ(form.find("code")->second, "a b&c");
    ASSERT_EQ(form.count("redirect_url"), 1u);
    EXPECT_EQ(form.find("redirect_url")->second, sent);
  }
}

}  // namespace
}  // namespace pq::access
