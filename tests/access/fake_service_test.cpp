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
#include "access/endpoints.h"
#include "access/kelo.h"
#include "access/oauth.h"
#include "platform/events.h"

namespace pq::access {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

int fake_port = 0;

void control(const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", fake_port);
  auto res = client.Post(path.c_str(), body.dump(), "application/json");
  ASSERT_TRUE(res && res->status == 200) << path;
}

class FakeService : public ::testing::Test {
 protected:
  void SetUp() override { control("/__control/reset", json::object()); }
};

TEST_F(FakeService, KeloSignInGivesAnAuthorizationTheApiAccepts) {
  control("/__control/kelo", {{"pending_polls", 1}});
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_TRUE(login->authorization_url.starts_with(endpoint("console") + "/"));
  EXPECT_NE(login->authorization_url.find("keloaccess=" + login->request_uuid), std::string::npos);

  auto authorization = kelo_wait_authorization(login->request_uuid, 1ms);
  ASSERT_TRUE(authorization.ok()) << authorization.error();
  EXPECT_FALSE(kelo_has_pending(login->request_uuid));

  auto info = proxy_api("getUserInfo", "POST", json{{"Authorization", authorization.value()}}, json::object());
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->at("data")["flag"], true);
  EXPECT_EQ(info->at("data")["data"]["username"], "tester");
  EXPECT_EQ(info->at("headers")["access-control-allow-origin"], "*");
}

TEST_F(FakeService, ApiRefusesAMissingOrUnknownAuthorization) {
  for (const auto& headers : {std::optional<json>(), std::optional<json>(json{{"Authorization", "wrong"}})}) {
    auto answer = proxy_api("getUserProxies", "POST", headers, json::object());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->at("data")["flag"], false);
    EXPECT_NE(answer->at("data")["msg"].get<std::string>().find("登录失效"), std::string::npos);
  }
}

TEST_F(FakeService, BoxSealedByAnotherKeyDoesNotOpen) {
  control("/__control/mode", {{"action", "pollLogin"}, {"mode", "badbox"}});
  auto login = kelo_request_login();
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ(kelo_poll_login(login->request_uuid).error(), "解密失败");
  EXPECT_TRUE(kelo_has_pending(login->request_uuid));
}

TEST_F(FakeService, ModesShapeTheAnswersOfOneAction) {
  const json auth = {{"Authorization", "fake-authorization-0001"}};
  const std::pair<const char*, std::optional<json>> cases[] = {
      {"ok", json{{"flag", true}}},
      {"fail", json{{"flag", false}, {"msg", "服务器内部错误"}, {"data", nullptr}}},
      {"garbage", std::nullopt},
  };
  for (const auto& [mode, data] : cases) {
    SCOPED_TRACE(mode);
    control("/__control/mode", {{"action", "getUserInfo"}, {"mode", mode}});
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

TEST_F(FakeService, StalledActionHoldsOnlyItsOwnCall) {
  control("/__control/mode", {{"action", "getNodeStatus"}, {"mode", "stall"}});
  const json auth = {{"Authorization", "fake-authorization-0001"}};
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
    if (!seen.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  auto other = proxy_api("getUserProxies", "POST", auth, json::object());
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(other->at("data")["flag"], true);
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
  int listener = platform::listen_native("", [&](const std::string& name, const json& payload) {
    std::lock_guard lock(mutex);
    events.emplace_back(name, payload);
    changed.notify_all();
  });
  std::vector<std::thread> tasks;
  auto base = start_local_oauth_server([&](std::function<void()> task) { tasks.emplace_back(std::move(task)); });
  ASSERT_TRUE(base.ok()) << base.error();

  // What the page and the sign-in window do: ask for the address, follow it to the callback.
  httplib::Client page("127.0.0.1", fake_port);
  auto address = page.Get(("/oauth2/login?redirect_url=" +
                           httplib::detail::encode_query_param(base.value() + "/oauth_callback")).c_str());
  ASSERT_TRUE(address && address->status == 200);
  std::string sign_in = json::parse(address->body)["data"];
  ASSERT_TRUE(sign_in.starts_with("http://127.0.0.1:" + std::to_string(fake_port)));
  httplib::Client window("127.0.0.1", fake_port);
  window.set_follow_location(true);
  auto landed = window.Get(sign_in.substr(sign_in.find('/', 7)).c_str());
  ASSERT_TRUE(landed);
  EXPECT_EQ(landed->status, 200);
  EXPECT_EQ(landed->body, callback_page());

  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return events.size() >= 2; });
  }
  platform::unlisten_native(listener);
  for (auto& t : tasks) t.join();
  EXPECT_EQ(events[0].first, "oauth-code");
  EXPECT_EQ(events[1].first, "oauth-auth");
  ASSERT_EQ(events[1].second["flag"], true) << events[1].second.dump();
  std::string authorization = events[1].second["authorization"];

  // The page redeems the same code as well; both get the one authorization.
  auto again = oauth_callback(events[0].second["code"], base.value() + "/oauth_callback");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->authorization, authorization);
  auto nodes = proxy_api("getNodeList", "POST", json{{"Authorization", authorization}}, json::object());
  ASSERT_TRUE(nodes.ok());
  EXPECT_FALSE(nodes->at("data")["data"]["list"].empty());
}

}  // namespace
}  // namespace pq::access

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto dir = std::filesystem::temp_directory_path() / ("pq-fake-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string deployment = (dir / "deployment.json").string();

  const gchar* args[] = {PQ_FAKE_SERVICE, "--port", "0", "--write-deployment", deployment.c_str(), nullptr};
  GPid pid = 0;
  gint out_fd = -1;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(args), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, nullptr, &out_fd, nullptr, &error)) {
    std::fprintf(stderr, "cannot start the fake service: %s\n", error->message);
    return 1;
  }
  std::string line;
  char c;
  while (::read(out_fd, &c, 1) == 1 && c != '\n') line += c;
  if (!line.starts_with("listening ")) {
    std::fprintf(stderr, "the fake service said: %s\n", line.c_str());
    return 1;
  }
  pq::access::fake_port = std::stoi(line.substr(10));
  ::setenv(pq::access::kDeploymentEnv, deployment.c_str(), 1);

  int status = RUN_ALL_TESTS();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out_fd);
  std::filesystem::remove_all(dir);
  return status;
}
