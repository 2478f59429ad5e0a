// The access rows of the command table: the keys they read and what reaches the bodies.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "loopback.h"

namespace pq::app {
namespace {

using testing::Loopback;

// Runs rows of the access command table by name and checks which arguments get through to a body
// and what that body then sends. Each test first installs a handler on the shared Loopback server,
// calls rows through this helper and then reads the recorded requests back. A name with no row
// fails the test and still returns an error, so the caller always has a Result to inspect.
Result<json> call(const std::string& name, const json& arguments) {
  for (auto& command : access_commands()) {
    if (command.name == name) return command.body(Args(name, arguments));
  }
  ADD_FAILURE() << "no row " << name;
  return fail("no row");
}

TEST(AccessCommands, ArgumentErrorsStopBeforeTheBody) {
  Loopback::get().serve(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // Each row breaks one thing: a port outside 0 to 65535, a null or missing required value, a
  // misspelt key, or a wrong type. Where two keys are given, the other one is valid, so the error
  // can only come from the broken one.
  const std::pair<std::string, json> cases[] = {
      {"tcp_ping", {{"host", "127.0.0.1"}, {"port", 70000}}},
      {"tcp_ping", {{"host", "127.0.0.1"}, {"port", -1}}},
      {"tcp_ping", {{"host", "127.0.0.1"}, {"port", nullptr}}},
      {"tcp_ping", {{"port", 80}}},
      {"kelo_cancel_wait", {{"request_uuid", "x"}}},
      {"kelo_wait_authorization", {{"requestUuid", 5}}},
      {"oauth_callback", {{"redirectUrl", "x"}}},
      {"oauth_callback", {{"code", "c"}, {"redirectUrl", 5}}},
      {"proxy_api", {{"url", "getUserInfo"}}},
      {"proxy_api", {{"url", 1}, {"method", "GET"}}},
  };
  for (const auto& [name, arguments] : cases) {
    SCOPED_TRACE(name + " " + arguments.dump());
    auto answer = call(name, arguments);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().starts_with("invalid args `")) << answer.error();
    EXPECT_NE(answer.error().find("for command `" + name + "`"), std::string::npos) << answer.error();
  }
  // Checked once after all the rows, so a single request from any of them fails the test.
  EXPECT_TRUE(Loopback::get().seen().empty());
}

TEST(AccessCommands, OptionalArgumentsMayBeAbsentOrNull) {
  Loopback::get().serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/oauth2/callback") res.set_header("Authorization", "tok");
    res.set_content(R"({"flag":true})", "application/json");
  });
  auto exchanged = call("oauth_callback", {{"code", "c"}, {"redirectUrl", nullptr}});
  ASSERT_TRUE(exchanged.ok()) << exchanged.error();
  // The authorization comes from the response header; `data` and `msg`, absent from the body, come
  // back as empty strings.
  EXPECT_EQ(exchanged.value(), (json{{"authorization", "tok"}, {"data", ""}, {"flag", true}, {"msg", ""}}));
  auto proxied = call("proxy_api", {{"url", "getUserInfo"}, {"method", "POST"}, {"headers", nullptr}});
  ASSERT_TRUE(proxied.ok()) << proxied.error();
  auto seen = Loopback::get().seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].host, "dev_api");
  EXPECT_EQ(seen[1].host, "dev_api");
  // A null redirectUrl counts as absent, so the form carries the default address, query-encoded.
  EXPECT_NE(
      seen[0].body.find("redirect_url=" + httplib::detail::encode_query_param(Loopback::get().base("maker_static"))),
      std::string::npos)
      << seen[0].body;
  EXPECT_FALSE(seen[1].has("Content-Type"));
  // The unknown key is ignored here, and an id nobody waits on gives null instead of an error.
  EXPECT_EQ(call("kelo_cancel_wait", {{"requestUuid", "nobody"}, {"request_uuid", "x"}}).value(), json(nullptr));
  EXPECT_EQ(call("kelo_generate_public_key", json::object()).value().get<std::string>().size(), 44u);
}

}  // namespace
}  // namespace pq::app
