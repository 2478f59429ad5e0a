/*
 * Runs the bodies of the shell commands directly, without dispatcher or contract, and checks their
 * answers, error texts and side effects. The helper looks a row up by name and calls its body on
 * the test's thread with arguments made from JSON. Event tests compare what listeners heard, the
 * exit test runs in a child process, and the environment tests work on one variable with the app
 * folder moved into a temporary one.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "platform/webview/events.h"
#include "shell/config.h"
#include "support/events.h"
#include "support/files.h"

namespace fs = std::filesystem;
using pq::app::Args;
using pq::app::json;

namespace {

// Argument errors seen through this helper come from the body's own reads, since the dispatcher's
// check is not involved.
pq::Result<json> call(const std::string& name, const json& arguments) {
  for (const auto& command : pq::app::shell_commands()) {
    if (command.name == name) return command.body(Args(name, arguments));
  }
  // A misspelled name fails the test at once, and the error returned below keeps the caller from
  // reading a value.
  ADD_FAILURE() << "no shell command " << name;
  return pq::fail("missing");
}

TEST(EmitEvent, DeliversTheNameAndPayloadAndAnswersNull) {
  pq::testing::EventRecorder heard;
  int log_only = 0;
  int id = pq::platform::listen_native("log", [&](const std::string&, const json&) { ++log_only; });
  auto sent = call("emit_event", json{{"event", "log"}, {"payload", {{"message", "下载完成"}}}});
  auto null_payload = call("emit_event", json{{"event", "tunnel-event"}, {"payload", nullptr}});
  // Removed before the first ASSERT, which may leave the test early; the listener refers to the
  // local `log_only` and must not outlive it.
  pq::platform::unlisten_native(id);

  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent.value(), nullptr);
  ASSERT_TRUE(null_payload) << null_payload.error();
  EXPECT_EQ(heard.events(),
            (std::vector<pq::testing::Event>{{"log", json{{"message", "下载完成"}}}, {"tunnel-event", nullptr}}));
  // Two events were sent, but only one was named `log`, so the listener did not hear the other.
  EXPECT_EQ(log_only, 1);
}

TEST(EmitEvent, RefusesBadNamesAndMissingPayloadsWithoutDelivering) {
  pq::testing::EventRecorder heard;
  struct Case {
    json arguments;
    std::string error;
  };
  // The first two cases fail on the name's characters, with a null payload making no difference;
  // the last two each lack one key. A null payload is a value, a missing one is an error.
  for (const Case& c : {
           Case{json{{"event", "bad name"}, {"payload", 1}},
                "发送事件失败: only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name"},
           Case{json{{"event", "tunnel.success"}, {"payload", nullptr}},
                "发送事件失败: only alphanumeric, '-', '/', ':', '_' permitted for event names: tunnel.success"},
           Case{json{{"event", "log"}},
                "invalid args `payload` for command `emit_event`: command emit_event missing required key payload"},
           Case{json{{"payload", 1}},
                "invalid args `event` for command `emit_event`: command emit_event missing required key event"},
       }) {
    auto answer = call("emit_event", c.arguments);
    ASSERT_FALSE(answer) << c.arguments.dump();
    EXPECT_EQ(answer.error(), c.error);
  }
  // A refusal has to come before delivery, so the recorder must have heard nothing from all four
  // calls.
  EXPECT_TRUE(heard.events().empty());
}

TEST(EventNames, LettersOfAnyScriptDigitsAndFourMarks) {
  struct Case {
    const char* name;
    bool valid;
  };
  for (const Case& c :
       {Case{"log", true}, Case{"frpc-log-42", true}, Case{"deep-link://new-url", true}, Case{"update_progress", true},
        Case{"隧道事件", true}, Case{"Ereignis-Ü", true}, Case{"событие:1", true}, Case{"٣٤", true},
        Case{"bad name", false}, Case{"a.b", false}, Case{"why?", false}, Case{"tab\tname", false}, Case{"a@b", false},
        Case{"a+b", false}, Case{"line\nend", false}, Case{"emoji😀", false}}) {
    EXPECT_EQ(pq::platform::is_valid_event_name(c.name), c.valid) << c.name;
  }
}

TEST(ExitApp, EndsTheProgramWithStatusZero) {
  // The statement runs in a child process, so the test program survives. Statuses 3 and 4 differ
  // from the expected 0 and tell whether a command that did not exit answered with success or an
  // error.
  EXPECT_EXIT(
      {
        auto answer = call("exit_app", json::object());
        std::exit(answer ? 3 : 4);  // reached only if the exit request did nothing
      },
      ::testing::ExitedWithCode(0), "");
}

class EnvRows : public ::testing::Test {
 protected:
  // Has to run before any row is called, so that files in the app folder go to the temporary one
  // and a value left in the environment cannot pass for an answer.
  void SetUp() override {
    pq::shell::set_app_dir(root_ / "com.pm-qel.app");
    ::unsetenv("PQT_ROW");
  }
  void TearDown() override { ::unsetenv("PQT_ROW"); }
  pq::testing::TempDir temp_{"pq-rows"};
  // Must stay below `temp_`: members are initialized in the order of declaration, and this one
  // reads the path from it.
  fs::path root_ = temp_.path();
};

TEST_F(EnvRows, GetAnswersNullForUnknownAndTheTextAfterSet) {
  auto unknown = call("get_env", json{{"key", "PQT_ROW"}});
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown.value(), nullptr);

  auto set = call("set_env", json{{"key", "PQT_ROW"}, {"value", "true"}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set.value(), nullptr);
  auto known = call("get_env", json{{"key", "PQT_ROW"}});
  ASSERT_TRUE(known) << known.error();
  EXPECT_EQ(known.value(), "true");

  // An empty text is stored as a value and does not unset the variable, so the next read answers
  // "" and not null.
  auto cleared = call("set_env", json{{"key", "PQT_ROW"}, {"value", ""}});
  ASSERT_TRUE(cleared) << cleared.error();
  auto empty = call("get_env", json{{"key", "PQT_ROW"}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty.value(), "");
}

TEST_F(EnvRows, ArgumentsAreCheckedBeforeAnythingChanges) {
  auto no_key = call("get_env", json::object());
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "invalid args `key` for command `get_env`: command get_env missing required key key");
  auto bad_value = call("set_env", json{{"key", "PQT_ROW"}, {"value", true}});
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error(),
            "invalid args `value` for command `set_env`: invalid type: boolean `true`, expected a string");
  // The refused set_env left neither the process environment nor the config file changed.
  EXPECT_EQ(::getenv("PQT_ROW"), nullptr);
  EXPECT_FALSE(fs::exists(root_ / "com.pm-qel.app" / "config.json"));
}

TEST_F(EnvRows, SystemRowsAnswerTexts) {
  for (const char* name :
       {"get_build_info", "get_system_info", "get_detailed_system_info", "get_app_data_dir", "get_qel_version"}) {
    auto answer = call(name, json::object());
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    EXPECT_TRUE(answer.value().is_string()) << name;
  }
  // Follows the folder given to set_app_dir in SetUp, not the user's own.
  EXPECT_EQ(call("get_app_data_dir", json::object()).value(), (root_ / "com.pm-qel.app").string());
  // The version is spelled out, so a change of it in the program has to be repeated here.
  EXPECT_EQ(call("get_qel_version", json::object()).value(), "0.8.1");
}

}  // namespace
