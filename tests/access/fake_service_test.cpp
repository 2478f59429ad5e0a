// The launcher's service access against the real fake service process, as the run
// script and the end-to-end journeys use it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "access/api_proxy.h"
#include "access/kelo.h"
#include "access/oauth.h"
#include "platform/webview/events.h"
#include "shell/endpoints.h"

namespace pq::access {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using shell::endpoint;

// Drives the launcher's login, OAuth and API proxy calls against one fake service process that
// main starts before the tests and stops after them. main stores the port the service reports here
// and points the launcher at the deployment record through the environment, so both must happen
// before any test runs. A test usually shapes the service through its /__control paths, makes
// launcher calls, and checks their results or the service's request log. Because the process is
// shared, the fixture resets it before each test.
int fake_port = 0;

// The port of one host of the deployment record the fake service wrote.
int port_of(const std::string& host) {
  std::string address = endpoint(host);
  return std::stoi(address.substr(address.rfind(':') + 1));
}

// Posts a setting to the service and returns its parsed answer. A failed call is a non-fatal test
// failure: the caller goes on with a null value if there was no response, or a discarded one if
// the body was not JSON, since parsing is told not to throw.
json control(const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", fake_port);
  auto res = client.Post(path.c_str(), body.dump(), "application/json");
  EXPECT_TRUE(res && res->status == 200) << path;
  return res ? json::parse(res->body, nullptr, false) : json();
}

json received() {
  httplib::Client client("127.0.0.1", fake_port);
  return json::parse(client.Get("/__control/requests")->body);
}

class FakeService : public ::testing::Test {
 protected:
  // Modes, patched records and the request log live in the service process and would otherwise
  // carry over from one test to the next.
  void SetUp() override { control("/__control/reset", json::object()); }
};

TEST_F(FakeService, KeloRequestStaysPendingUntilTheTestAnswersIt) {
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_TRUE(login->authorization_url.starts_with(endpoint("console") + "/"));
  EXPECT_NE(login->authorization_url.find("keloaccess=" + login->request_uuid), std::string::npos);
  // Polling an unanswered request is an error each time but must not use the request up; the
  // approval below still has to find it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kelo_poll_login(login->request_uuid).error(), "未授权");

  control("/__control/kelo", {{"answer", "approve"}, {"request_uuid", login->request_uuid}});
  auto authorization = kelo_wait_authorization(login->request_uuid, 1ms);
  ASSERT_TRUE(authorization.ok()) << authorization.error();
  // A successful wait drops the pending entry, whereas a box that fails to open keeps it, as a
  // later test checks.
  EXPECT_FALSE(kelo_has_pending(login->request_uuid));

  auto info = proxy_api("getUserInfo", "POST", json{{"Authorization", authorization.value()}}, json::object());
  ASSERT_TRUE(info.ok()) << info.error();
  // The outer `data` is the whole response body and the inner one the body's own field, next to
  // its `flag`. Response headers sit beside it under lower-case names.
  EXPECT_EQ(info->at("data")["flag"], true);
  EXPECT_EQ(info->at("data")["data"]["username"], "tester");
  EXPECT_EQ(info->at("headers")["access-control-allow-origin"], "pq://localhost");
}

TEST_F(FakeService, KeloAnswersDenialAndExpiryAsTheServiceWords) {
  for (const auto& [answer, error] :
       {std::pair{"deny", "轮询失败: 用户已拒绝授权"}, std::pair{"expire", "轮询失败: 授权请求已过期"}}) {
    auto login = kelo_request_login();
    ASSERT_TRUE(login.ok()) << login.error();
    control("/__control/kelo", {{"answer", answer}});  // every open request and later ones
    EXPECT_EQ(kelo_poll_login(login->request_uuid).error(), error);
    auto later = kelo_request_login();
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(kelo_poll_login(later->request_uuid).error(), error);
  }
}

TEST_F(FakeService, EachHostServesOnlyItsOwnPaths) {
  httplib::Client public_api("127.0.0.1", port_of("public_api"));
  auto wrong = public_api.Post("/frp/api/getUserInfo", "{}", "application/json");
  ASSERT_TRUE(wrong);
  // The path exists but belongs to another host, which gives 421; a path unknown to the host asked
  // gives 404, as below. The same /oauth2/login is refused by one host and served by the other.
  EXPECT_EQ(wrong->status, 421);
  httplib::Client access("127.0.0.1", port_of("access"));
  EXPECT_EQ(access.Get("/oauth2/login?redirect_url=x")->status, 421);
  EXPECT_EQ(public_api.Get("/oauth2/login?redirect_url=x")->status, 200);
  EXPECT_EQ(access.Get("/")->status, 200);
  EXPECT_EQ(access.Get("/nowhere")->status, 404);

  json seen = received();
  // Exactly the five requests above: the control calls, including the reset in SetUp, are not
  // logged.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0]["host"], "public_api");
  EXPECT_EQ(seen[0]["misdirected"], true);
  EXPECT_EQ(seen[1]["misdirected"], true);
  EXPECT_EQ(seen[2]["misdirected"], false);
}

TEST_F(FakeService, AnswersAllowThePageOriginOnly) {
  httplib::Client client("127.0.0.1", fake_port);
  auto preflight = client.Options("/frp/api/getUserInfo", {{"Origin", "pq://localhost"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "pq://localhost");
  auto other = client.Get("/commonQuery/get?key=test", {{"Origin", "https://evil.example"}});
  // The header is fixed, not an echo of the caller's Origin, so a browser would keep this answer
  // from a page of another origin.
  EXPECT_EQ(other->get_header_value("Access-Control-Allow-Origin"), "pq://localhost");

  // Overrides one path of one host. Without the CORS header, page script cannot read even the
  // status of such an answer.
  control("/__control/path", {{"host", "idp_captcha"}, {"path", "/gen"}, {"status", 503}, {"cors", false}});
  httplib::Client captcha("127.0.0.1", port_of("idp_captcha"));
  auto refused = captcha.Get("/gen");
  EXPECT_EQ(refused->status, 503);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
}

TEST_F(FakeService, ApiRefusesAMissingOrUnknownAuthorization) {
  // The empty optional sends no headers at all; the second case sends an authorization the service
  // does not know.
  for (const auto& headers : {std::optional<json>(), std::optional<json>(json{{"Authorization", "wrong"}})}) {
    auto answer = proxy_api("getUserProxies", "POST", headers, json::object());
    // A refusal by the service is still a successful call: ok() covers transport and decoding,
    // while the verdict is in the body's `flag`.
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->at("data")["flag"], false);
    EXPECT_NE(answer->at("data")["msg"].get<std::string>().find("登录失效"), std::string::npos);
  }
}

TEST_F(FakeService, BoxSealedByAnotherKeyDoesNotOpen) {
  control("/__control/mode", {{"action", "pollLogin"}, {"mode", "badbox"}});
  // Given before the login exists and without a request_uuid, so the approval applies to the
  // request made next and its first poll already meets the sealed answer.
  control("/__control/kelo", {{"answer", "approve"}});
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(kelo_poll_login(login->request_uuid).error(), "解密失败");
  EXPECT_TRUE(kelo_has_pending(login->request_uuid));
}

TEST_F(FakeService, ModesShapeTheAnswersOfOneAction) {
  const json auth = {{"Authorization", "fake-authorization-0001"}};
  // The empty optional marks the mode whose body cannot be decoded, so that call itself must fail.
  // In the other modes the call succeeds and the listed fields are compared.
  const std::pair<const char*, std::optional<json>> cases[] = {
      {"ok", json{{"flag", true}}},
      {"fail", json{{"flag", false}, {"msg", "服务器内部错误"}, {"data", nullptr}}},
      {"refuse", json{{"flag", false}, {"msg", "账户已被封禁"}}},
      {"garbage", std::nullopt},
  };
  for (const auto& [mode, data] : cases) {
    SCOPED_TRACE(mode);
    // The same msg goes with every mode, but the expected values show that `fail` answers with its
    // own text and `refuse` repeats the one given.
    control("/__control/mode", {{"action", "getUserInfo"}, {"mode", mode}, {"msg", "账户已被封禁"}});
    auto answer = proxy_api("getUserInfo", "POST", auth, json::object());
    if (!data) {
      ASSERT_FALSE(answer.ok());
      EXPECT_TRUE(answer.error().starts_with("error decoding response body")) << answer.error();
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    for (const auto& [key, value] : data->items()) EXPECT_EQ(answer->at("data")[key], value) << key;
  }
}

TEST_F(FakeService, OversizedAnswersEndInShortErrors) {
  const json auth = {{"Authorization", "fake-authorization-0001"}};
  for (const char* mode : {"huge", "unterminated"}) {
    SCOPED_TRACE(mode);
    control("/__control/mode", {{"action", "getUserInfo"}, {"mode", mode}});
    auto answer = proxy_api("getUserInfo", "POST", auth, json::object());
    ASSERT_FALSE(answer.ok());
    // 8388608 bytes is 8 * 1024 * 1024. Both modes must give exactly this text, so none of the
    // oversized body leaks into the error.
    EXPECT_EQ(answer.error(), "响应内容过大: 超过 8388608 字节");
  }
}

TEST_F(FakeService, AnActionCanAnswerNullLateOrWithARefreshedAuthorization) {
  const json auth = {{"Authorization", "fake-authorization-0001"}};
  control("/__control/mode", {{"action", "getSignInfo"}, {"mode", "null"}});
  auto null_body = proxy_api("getSignInfo", "POST", auth, json::object());
  ASSERT_TRUE(null_body.ok()) << null_body.error();
  // A JSON null is a valid body and passes through as null, unlike a body that does not parse.
  EXPECT_TRUE(null_body->at("data").is_null());

  // No mode is given: the delay and the new authorization are laid over the normal answer, which
  // is why `flag` is still true below.
  control("/__control/mode",
          {{"action", "getUserProxies"}, {"delay_ms", 300}, {"authorization", "fake-refreshed-0002"}});
  auto started = std::chrono::steady_clock::now();
  auto refreshed = proxy_api("getUserProxies", "POST", auth, json::object());
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  EXPECT_EQ(refreshed->at("data")["flag"], true);
  EXPECT_EQ(refreshed->at("headers")["authorization"], "fake-refreshed-0002");
  auto with_new = proxy_api("getUserInfo", "POST", json{{"Authorization", "fake-refreshed-0002"}}, json::object());
  EXPECT_EQ(with_new->at("data")["flag"], true) << "the refreshed authorization is accepted";
}

TEST_F(FakeService, TunnelActionsChangeTheListItServes) {
  const json auth = {{"Authorization", "fake-authorization-0001"}};
  // Asks the service anew on each call, so every check below sees the effect of the action just
  // before it.
  auto list = [&] { return proxy_api("getUserProxies", "POST", auth, json::object())->at("data")["data"]["list"]; };
  json form = {{"name", "new"},
               {"node_id", 1},
               {"type", "tcp"},
               {"local_addr", "127.0.0.1"},
               {"local_port", 3000},
               {"remote_port", 30000},
               {"domain_bind", ""},
               {"dataEncrypt", false},
               {"dataGzip", false},
               {"custom", ""},
               {"autoTls", "false"},
               {"forceHttps", false},
               {"proxyProtocolVersion", false}};
  EXPECT_EQ(proxy_api("newProxy", "POST", auth, form)->at("data")["flag"], true);
  // The service starts with one tunnel after a reset, so the new one is at index 1; its
  // connectAddress is built from the node's address and remote_port 30000.
  ASSERT_EQ(list().size(), 2u);
  EXPECT_EQ(list()[1]["connectAddress"], "127.0.0.1:30000");
  int id = list()[1]["id"];

  // The edit sends the whole form again, with proxy_id naming the tunnel to change.
  form["proxy_id"] = id;
  form["local_port"] = 3001;
  EXPECT_EQ(proxy_api("editProxy", "POST", auth, form)->at("data")["flag"], true);
  EXPECT_EQ(list()[1]["localPort"], 3001);
  EXPECT_EQ(proxy_api("changeProxy", "POST", auth, json{{"proxy_id", id}, {"proxy_do", false}})->at("data")["flag"],
            true);
  EXPECT_EQ(list()[1]["status"], false);
  EXPECT_EQ(proxy_api("removeProxy", "POST", auth, json{{"proxy_id", id}})->at("data")["flag"], true);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(proxy_api("getUserInfo", "POST", auth, json::object())->at("data")["data"]["used"], 1);

  // A node the account may not use, and an action sent with the wrong method.
  form.erase("proxy_id");
  // The form is a creation again once proxy_id is erased, so the node is the only reason left to
  // refuse it.
  form["node_id"] = 2;
  EXPECT_EQ(proxy_api("newProxy", "POST", auth, form)->at("data")["msg"], "您没有使用该节点的权限");
  EXPECT_EQ(proxy_api("getUserProxies", "GET", auth, json::object())->at("data")["msg"], "请求方法不支持");
}

TEST_F(FakeService, ControlsLayPatchesOverCompleteRecords) {
  const json auth = {{"Authorization", "fake-authorization-0001"}};
  auto data = [&](const char* action, const char* method = "POST") {
    return proxy_api(action, method, auth, json::object())->at("data")["data"];
  };
  // Only the named fields change: username keeps its default. The sign date also shows up in
  // getSignInfo, because both actions draw on the same user record.
  control("/__control/user", {{"realname", false}, {"token", ""}, {"signdate", "2026-03-01 09:00:00"}});
  EXPECT_EQ(data("getUserInfo")["realname"], false);
  EXPECT_EQ(data("getUserInfo")["token"], "");
  EXPECT_EQ(data("getUserInfo")["username"], "tester");
  EXPECT_EQ(data("getSignInfo"), (json{{"signdate", "2026-03-01 09:00:00"}}));

  // The second entry gives no id, so it follows the first: 4 is followed by 5, and its name
  // becomes tunnel-5. The first entry's domain is a string holding a JSON array, whose first
  // element becomes the connectAddress.
  control("/__control/proxies", {{"list",
                                  {{{"id", 4}, {"proxyType", "https"}, {"domain", R"(["a.example.com","b"])"}},
                                   {{"online", true}, {"localIp", "::1"}}}}});
  json tunnels = data("getUserProxies")["list"];
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0]["connectAddress"], "a.example.com");
  EXPECT_EQ(tunnels[1]["id"], 5);
  EXPECT_EQ(tunnels[1]["localIp"], "::1");
  EXPECT_EQ(tunnels[1]["online"], true);
  EXPECT_EQ(tunnels[1]["proxyName"], "tunnel-5");
  // The count is taken from the tunnel list, so replacing the list with two entries changes it
  // too.
  EXPECT_EQ(data("getUserInfo")["used"], 2);

  control("/__control/nodes", {{"list", {{{"status", 504}, {"group", "svip"}}, {{"fullyLoaded", true}}}}});
  json nodes = data("getNodeList")["list"];
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]["group"], "svip");
  EXPECT_EQ(nodes[1]["id"], 2);
  EXPECT_EQ(nodes[1]["protocolSupport"]["udp"], true);
  // Without a list of its own the status answer follows the nodes: the one with status 504 reports
  // an empty version, the other 0.51.0. The node_status control below replaces that derived list
  // outright.
  EXPECT_EQ(data("getNodeStatus", "GET"), (json{{{"version", ""}}, {{"version", "0.51.0"}}}));
  control("/__control/node_status", {{"list", {{{"version", "x"}}}}});
  EXPECT_EQ(data("getNodeStatus", "GET"), (json{{{"version", "x"}}}));
}

TEST_F(FakeService, StalledActionHoldsOnlyItsOwnCall) {
  control("/__control/mode", {{"action", "getNodeStatus"}, {"mode", "stall"}});
  const json auth = {{"Authorization", "fake-authorization-0001"}};
  // Written by the thread and read only after the join; `returned` is atomic because this thread
  // reads it while the other may still be running.
  std::optional<Result<json>> stalled;
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    stalled = proxy_api("getNodeStatus", "GET", auth, json::object());
    returned = true;
  });
  // Wait until the stalled call has arrived, then make another.
  for (;;) {
    httplib::Client client("127.0.0.1", fake_port);
    auto seen = json::parse(client.Get("/__control/requests")->body);
    // The reset emptied the log and control calls do not enter it, so the first entry must be the
    // stalled call.
    if (!seen.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  auto other = proxy_api("getUserProxies", "POST", auth, json::object());
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->at("data")["flag"], true);
  // The second call finished while the first was still held, so a stall does not block the service
  // or the launcher's other calls.
  EXPECT_FALSE(returned);
  control("/__control/mode", {{"action", "getNodeStatus"}, {"mode", "ok"}});  // lets the stalled call go
  waiting.join();
  ASSERT_TRUE(stalled.has_value());
  EXPECT_FALSE(stalled->ok()) << "a stall ends as a gateway time-out page";
}

TEST_F(FakeService, BrowserSignInThroughTheServicePages) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json>> events;
  // Events may arrive on the task threads, so the list is guarded by the mutex and each arrival
  // wakes the wait below.
  int listener = platform::listen_native("", [&](const std::string& name, const json& payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(name, payload);
    changed.notify_all();
  });
  std::vector<std::thread> tasks;
  // The server hands its work to the caller as tasks; each gets a thread, which is kept so that
  // the test can join it before its locals go away.
  auto base = start_local_oauth_server([&](std::function<void()> task) { tasks.emplace_back(std::move(task)); });
  ASSERT_TRUE(base.ok()) << base.error();

  // What the page and the sign-in window do: ask for the address, follow it to the callback.
  httplib::Client page("127.0.0.1", port_of("public_api"));
  auto address = page.Get(
      ("/oauth2/login?redirect_url=" + httplib::detail::encode_query_param(base.value() + "/oauth_callback")).c_str());
  ASSERT_TRUE(address && address->status == 200);
  std::string sign_in = json::parse(address->body)["data"];
  ASSERT_TRUE(sign_in.starts_with(endpoint("idp_account") + "/"));
  httplib::Client window("127.0.0.1", port_of("idp_account"));
  // The sign-in page redirects to the callback on the local server, so the final body must be the
  // launcher's callback page.
  window.set_follow_location(true);
  auto landed = window.Get(sign_in.substr(sign_in.find('/', 7)).c_str());
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->status, 200);
  EXPECT_EQ(landed->body, callback_page());

  {
    std::unique_lock lock(mutex);
    // The landing page alone does not prove the exchange is over: the code event comes first and
    // the authorization event follows it. The predicate also covers events that arrived before the
    // wait began.
    changed.wait(lock, [&] { return events.size() >= 2; });
  }
  platform::unlisten_native(listener);
  // With the listener removed and the tasks joined, the list is read without the lock from here
  // on.
  for (auto& t : tasks) t.join();
  EXPECT_EQ(events[0].first, "oauth-code");
  EXPECT_EQ(events[1].first, "oauth-auth");
  ASSERT_EQ(events[1].second["flag"], true) << events[1].second.dump();
  std::string authorization = events[1].second["authorization"];

  // A code is redeemed once: the page's own exchange of it comes too late.
  auto again = oauth_callback(events[0].second["code"], base.value() + "/oauth_callback");
  EXPECT_EQ(again.error(), "登录失败: 未能找到 Authorization");
  auto nodes = proxy_api("getNodeList", "POST", json{{"Authorization", authorization}}, json::object());
  ASSERT_TRUE(nodes.ok());
  EXPECT_FALSE(nodes->at("data")["data"]["list"].empty());
}

TEST_F(FakeService, LoginCodeIsRedeemedOnceWithItsOwnRedirectUrl) {
  std::string code = control("/__control/code", json::object())["code"];
  // A wrong redirect address is refused without using up the code, since the next call redeems the
  // same one.
  auto wrong = oauth_callback(code, std::string("http://127.0.0.1:1/oauth_callback"));
  EXPECT_EQ(wrong.error(), "登录失败: 未能找到 Authorization");
  auto redeemed = oauth_callback(code, std::nullopt);  // the default redirect address
  ASSERT_TRUE(redeemed.ok()) << redeemed.error();
  EXPECT_TRUE(redeemed->flag);
  EXPECT_FALSE(redeemed->authorization.empty());
  // The successful exchange did use it up, so the identical call now fails.
  EXPECT_EQ(oauth_callback(code, std::nullopt).error(), "登录失败: 未能找到 Authorization");

  // The code counts only in the form body, not in the query.
  std::string other = control("/__control/code", json::object())["code"];
  httplib::Client client("127.0.0.1", fake_port);
  auto in_query =
      client.Post(("/oauth2/callback?code=" + other).c_str(),
                  "redirect_url=" + httplib::detail::encode_query_param(endpoint("maker_static") + "/pmqel_login"),
                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(in_query);
  EXPECT_EQ(in_query->status, 400);
  EXPECT_FALSE(in_query->has_header("Authorization"));
}

}  // namespace
}  // namespace pq::access

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The process id in the name keeps test runs going on at the same time from sharing a deployment
  // record.
  auto dir = std::filesystem::temp_directory_path() / ("pq-fake-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string deployment = (dir / "deployment.json").string();

  // Port 0 lets the system pick a free port, which the service then reports on its standard
  // output.
  const gchar* args[] = {PQ_FAKE_SERVICE, "--port", "0", "--write-deployment", deployment.c_str(), nullptr};
  GPid pid = 0;
  gint out_fd = -1;
  g_autoptr(GError) error = nullptr;
  // Only standard output is piped. The do-not-reap flag leaves the child to this process, which
  // the waitpid at the end depends on.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(args), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, nullptr, &out_fd, nullptr, &error)) {
    std::fprintf(stderr, "cannot start the fake service: %s\n", error->message);
    return 1;
  }
  // Reading blocks until the first newline, so no test starts before the service has announced its
  // port. If the child exits early, the read ends and the short line fails the prefix check below.
  std::string line;
  char c;
  while (::read(out_fd, &c, 1) == 1 && c != '\n') line += c;
  if (!line.starts_with("listening ")) {
    std::fprintf(stderr, "the fake service said: %s\n", line.c_str());
    return 1;
  }
  // "listening " is ten characters, so "listening 8080" gives 8080.
  pq::access::fake_port = std::stoi(line.substr(10));
  ::setenv(pq::shell::kDeploymentEnv, deployment.c_str(), 1);

  // The result is held until the service has been stopped and reaped, so the exit code is still
  // that of the tests.
  int status = RUN_ALL_TESTS();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out_fd);
  // Comes after waitpid, when the service can no longer be using the directory.
  std::filesystem::remove_all(dir);
  return status;
}
