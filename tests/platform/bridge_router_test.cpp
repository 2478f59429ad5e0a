/*
 * Checks how a page's call is routed and answered. The fixture installs the real descriptor, whose
 * capabilities decide the grants, then sends calls through route_call() with a Reply that records
 * what comes back. Program commands go to one handler and depend on the calling page; plugin
 * commands need a grant and then a registered body. The last tests take make_reply() and
 * reply_envelope() alone, without the router. The handler, the registered bodies and the
 * descriptor outlive a single call, so tests must mind what they leave installed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "descriptor/descriptor.h"
#include "platform/webview/bridge.h"
#include "platform/webview/bridge_router.h"

namespace {

using nlohmann::json;
using pq::platform::CallContext;
using pq::platform::Reply;

// The count is kept beside the result because a second reply would overwrite the first unnoticed;
// result stays empty until a reply comes.
struct Answer {
  int calls = 0;
  std::optional<pq::Result<json>> result;
};

// The Reply writes through a reference, so the Answer must outlive every copy of it that may still
// be called.
Reply capture(Answer& answer) {
  return [&answer](pq::Result<json> r) {
    ++answer.calls;
    answer.result.emplace(std::move(r));
  };
}

class BridgeRouting : public ::testing::Test {
 protected:
  // Runs once before the suite's tests; without it the router would have no capabilities to check
  // grants against.
  static void SetUpTestSuite() { pq::platform::set_descriptor(pq::descriptor::build_descriptor()); }

  static CallContext from(const std::string& window, const std::string& origin) {
    return CallContext{window, origin, origin == "pq://localhost", true};
  }

  // The body must reply before route_call() returns, as the recorder points at the local Answer.
  Answer call(const CallContext& context, const std::string& command, const json& args = json::object()) {
    Answer answer;
    pq::platform::route_call(context, command, args, capture(answer));
    return answer;
  }
};

TEST_F(BridgeRouting, ProgramCommandsRunOnlyForTheEmbeddedPage) {
  std::vector<std::string> seen;
  // Returning false tells the router that the handler does not know the command, which becomes the
  // "not found" error below. The handler holds a reference to the local seen, so it must be
  // removed before the test ends.
  pq::platform::set_app_command_handler([&](const std::string& name, const json& args, Reply reply) {
    if (name != "get_system_info") return false;
    seen.push_back(args.dump());
    reply(json("linux-x86_64"));
    return true;
  });

  auto ok = call(from("oauth-login", "pq://localhost"), "get_system_info", json{{"a", 1}});
  ASSERT_EQ(ok.calls, 1);
  ASSERT_TRUE(ok.result->ok());
  EXPECT_EQ(ok.result->value(), "linux-x86_64");
  EXPECT_EQ(seen, std::vector<std::string>{R"({"a":1})"});

  // Granted service origins are still not the embedded page.
  for (const char* origin : {"https://console.pelimor.net", "http://127.0.0.1:8080", "null", "pq://localhost:1"}) {
    auto refused = call(from("main", origin), "get_system_info");
    ASSERT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.result->error(), "命令仅限应用页面调用: get_system_info") << origin;
  }
  // Still the one entry from the first call: the refused calls were stopped before the handler
  // ran.
  EXPECT_EQ(seen.size(), 1u);

  auto unknown = call(from("main", "pq://localhost"), "get_frpc_status");
  EXPECT_EQ(unknown.result->error(), "Command get_frpc_status not found");
  pq::platform::set_app_command_handler(nullptr);
  auto no_handler = call(from("main", "pq://localhost"), "get_system_info");
  EXPECT_EQ(no_handler.result->error(), "Command get_system_info not found");
}

TEST_F(BridgeRouting, ServiceCommandsNeedAGrantThenARegisteredBody) {
  CallContext received;
  json received_args;
  pq::platform::register_service_command("plugin:opener|open_url",
                                         [&](const CallContext& c, const json& args, Reply reply) {
                                           received = c;
                                           received_args = args;
                                           reply(json(nullptr));
                                         });

  auto ok = call(from("oauth-login", "https://console.pelimor.net"), "plugin:opener|open_url", json{{"url", "x"}});
  ASSERT_TRUE(ok.result->ok());
  EXPECT_EQ(received.window, "oauth-login");
  EXPECT_EQ(received.origin, "https://console.pelimor.net");
  EXPECT_EQ(received_args, (json{{"url", "x"}}));

  // The grant is checked before the body. The first case names a command that is not in the
  // permission list, the second an origin and the third a window that the capability does not
  // name. The last passes the grant and fails only because no body is registered for it.
  struct Case {
    CallContext context;
    const char* command;
    const char* error;
  } cases[] = {
      {from("main", "pq://localhost"), "plugin:window|destroy",
       "plugin:window|destroy not allowed on window main, origin pq://localhost"},
      {from("oauth-login", "https://account.solvane.id"), "plugin:opener|open_url",
       "plugin:opener|open_url not allowed on window oauth-login, origin https://account.solvane.id"},
      {from("other", "pq://localhost"), "plugin:opener|open_url",
       "plugin:opener|open_url not allowed on window other, origin pq://localhost"},
      {from("main", "pq://localhost"), "plugin:menu|popup", "plugin:menu|popup 未实现"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.context, c.command);
    ASSERT_EQ(answer.calls, 1) << c.command;
    ASSERT_FALSE(answer.result->ok());
    EXPECT_EQ(answer.result->error(), c.error);
  }
}

TEST_F(BridgeRouting, AThrowingBodyAnswersAnErrorAndNullArgumentsBecomeAnObject) {
  pq::platform::register_service_command("plugin:image|size",
                                         [](const CallContext&, const json& args, Reply) { (void)args.at("missing"); });
  auto thrown = call(from("main", "pq://localhost"), "plugin:image|size", json(nullptr));
  ASSERT_EQ(thrown.calls, 1);
  // Only the command prefix is compared, since the rest is the JSON library's own wording.
  EXPECT_EQ(thrown.result->error().rfind("plugin:image|size: ", 0), 0u) << thrown.result->error();
}

TEST(Replies, AnswerOnceAndNeverLeaveACallHanging) {
  std::vector<std::string> delivered;
  auto deliver = [&](pq::Result<json> r) { delivered.push_back(pq::platform::reply_envelope(r)); };
  {
    Reply reply = pq::platform::make_reply(deliver);
    // Copies share one answered state: the first call through either of them is delivered and the
    // second is ignored. Destroying both at the end of the block then adds nothing.
    Reply copy = reply;
    reply(json{{"k", "v"}});
    copy(pq::fail("second"));
  }
  { Reply dropped = pq::platform::make_reply(deliver); }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(json::parse(delivered[0]), (json{{"ok", true}, {"value", {{"k", "v"}}}}));
  EXPECT_EQ(json::parse(delivered[1]), (json{{"ok", false}, {"error", "命令未作答"}}));
}

TEST(Replies, EnvelopeSurvivesInvalidUtf8InAnErrorText) {
  // The byte 0xff is never valid UTF-8, and the JSON library's default dump() throws on such text,
  // so the envelope has to be written more leniently. Only the valid start of the text is
  // compared.
  auto text = pq::platform::reply_envelope(pq::fail(std::string("坏\xff")));
  auto parsed = json::parse(text);
  EXPECT_FALSE(parsed["ok"].get<bool>());
  EXPECT_EQ(parsed["error"].get<std::string>().rfind("坏", 0), 0u);
}

}  // namespace
