// Two starts on one private session bus, with the helper program standing in for the
// launcher's start-up.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/common/debug_text.h"
#include "platform/desktop/single_instance.h"
#include "shell/second_instance.h"
#include "support.h"

namespace {

using namespace desktop_test;

// Starts the host program on a private bus and reads the lines it prints to see how a second start
// is handed to the first. The first must have printed READY before the second begins, since only
// then does it hold the claim. The second is then expected to end with 0, while the first prints
// the arguments and announces them as events. Tests for the bus address and for the quoted
// argument list come first, as the later ones use both. Each test has its own bus and folder, so
// instances from different tests cannot meet.
TEST(SingleInstanceAddress, IdentifierBecomesBusSafe) {
  auto address = pq::platform::single_instance_address("com.pm-qel.app");
  EXPECT_EQ(address.bus_name, "org.com_pm_qel_app.SingleInstance");
  EXPECT_EQ(address.object_path, "/org/com_pm_qel_app/SingleInstance");
}

TEST(DebugList, QuotesAndEscapesEachText) {
  EXPECT_EQ(pq::platform::debug_list({}), "[]");
  EXPECT_EQ(pq::platform::debug_list({"/usr/bin/app", "pelimor://login?code=1"}),
            R"(["/usr/bin/app", "pelimor://login?code=1"])");
  EXPECT_EQ(pq::platform::debug_list({"a \"b\" \\c", "line\nnext\ttab", "\x1b[0m", "中文"}),
            R"(["a \"b\" \\c", "line\nnext\ttab", "\u{1b}[0m", "中文"])");
}

class TwoStarts : public ::testing::Test {
 protected:
  // Both starts get the same bus and folders. The bus is what lets the second one find the first.
  std::map<std::string, std::string> child_env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
            {"HOME", home.path().string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"DESKTOP_HOST_MODE", "instance"}};
  }
  std::unique_ptr<Child> start(const std::vector<std::string>& extra) {
    std::vector<std::string> argv{host_binary()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(argv, child_env());
  }
  // Waits for READY, which the host prints after its claim has succeeded. This uses EXPECT because
  // a function that returns a value cannot use ASSERT.
  std::unique_ptr<Child> start_first(const std::vector<std::string>& extra = {}) {
    auto first = start(extra);
    EXPECT_TRUE(first->wait_line_starting("READY")) << "first instance did not come up";
    return first;
  }

  PrivateBus bus;
  TempDir home{"pq-desktop"};
};

// Gives the position of the first line that begins with the prefix, or npos, so that callers can
// compare the order of two lines.
size_t index_of(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return std::string::npos;
}

// link says whether these arguments must also raise a deep-link event in the first instance.
struct HandOverCase {
  const char* name;
  std::vector<std::string> args;
  bool link;
};

class HandOver : public TwoStarts, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, SecondStartEndsAtOnceAndTheFirstAnnouncesIt) {
  auto first = start_first();
  auto second = start(GetParam().args);
  EXPECT_EQ(second->wait_exit(), 0);
  // READY from the second start would mean that it became an instance of its own before it ended.
  EXPECT_EQ(index_of(second->lines(), "READY"), std::string::npos) << "the second start ran as an instance";

  ASSERT_TRUE(first->wait_line_starting("EVENT second-instance "));
  const auto lines = first->lines();
  // The handed-over list includes the program path in front, as in argv.
  std::vector<std::string> full{host_binary()};
  full.insert(full.end(), GetParam().args.begin(), GetParam().args.end());

  const size_t printed = index_of(lines, "新实例参数: ");
  ASSERT_NE(printed, std::string::npos);
  EXPECT_EQ(lines[printed], "新实例参数: " + pq::platform::debug_list(full));
  const size_t announced = index_of(lines, "EVENT second-instance ");
  EXPECT_EQ(lines[announced], "EVENT second-instance " + nlohmann::json(full).dump());
  // The order matters: the printed list and the link event both come before the general
  // announcement.
  EXPECT_LT(printed, announced);

  const size_t link = index_of(lines, "EVENT deep-link://new-url ");
  if (GetParam().link) {
    ASSERT_NE(link, std::string::npos);
    // The link event carries an array with the link alone, without the program path.
    EXPECT_EQ(lines[link], "EVENT deep-link://new-url " + nlohmann::json::array({GetParam().args[0]}).dump());
    EXPECT_LT(link, announced);
  } else {
    // The message is built only on failure, when link is a real position, so npos never indexes
    // the list.
    EXPECT_EQ(link, std::string::npos) << lines[link];
  }
  EXPECT_TRUE(process_alive(first->pid()));
}

// A link counts only when it is the sole argument, so the same scheme followed by --extra raises
// no link event. The names become test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOver,
    ::testing::Values(HandOverCase{"login_link", {"pelimor://login?code=abc123"}, true},
                      HandOverCase{"two_arguments", {"pelimor://login?code=abc", "--extra"}, false},
                      HandOverCase{"other_scheme", {"https://example.com/"}, false},
                      HandOverCase{"not_a_url", {"just some text"}, false}, HandOverCase{"no_argument", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TwoStarts, LinkAtFirstStartBecomesTheCurrentLinkWithoutAHandOver) {
  // Uses start and not start_first, because CURRENT is printed ahead of READY and is the line
  // wanted first.
  auto first = start({"pelimor://login?code=first"});
  auto current = first->wait_line_starting("CURRENT ");
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, "CURRENT \"pelimor://login?code=first\"");
  ASSERT_TRUE(first->wait_line_starting("READY"));
  EXPECT_EQ(index_of(first->lines(), "EVENT second-instance"), std::string::npos);
}

TEST_F(TwoStarts, MalformedHandOversNeverBringTheInstanceDown) {
  auto first = start_first();
  g_autoptr(GError) error = nullptr;
  // Opens a connection to the test's own bus, since the shared session connection would go
  // elsewhere. Both flags are needed, one to authenticate as a client and one to register with the
  // bus and get a name.
  g_autoptr(GDBusConnection) connection = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(connection) << error->message;
  const auto address = pq::platform::single_instance_address("com.pm-qel.app");
  // Tells only whether a reply came back. An error or ten seconds of silence both give false. Each
  // call has its own error variable, because GLib expects it to be null on entry.
  auto call = [&](const char* method, GVariant* params) {
    g_autoptr(GError) call_error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, address.bus_name.c_str(), address.object_path.c_str(), "org.SingleInstance.DBus", method, params,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &call_error);
    return reply != nullptr;
  };
  // The method takes (ass), a list of strings and one string. These calls send nothing, a number
  // and two strings, and the last one uses the right types with an unknown method.
  EXPECT_FALSE(call("ExecuteCallback", nullptr));
  EXPECT_FALSE(call("ExecuteCallback", g_variant_new("(i)", 42)));
  EXPECT_FALSE(call("ExecuteCallback", g_variant_new("(ss)", "a", "b")));
  EXPECT_FALSE(call("SomethingElse", g_variant_new("(ass)", nullptr, "")));

  // An empty list and a very long one are served like any other.
  const char* none[] = {nullptr};
  // ^as reads a null-terminated array of C strings, so an array holding only the terminator is an
  // empty list.
  EXPECT_TRUE(call("ExecuteCallback", g_variant_new("(^ass)", none, "")));
  ASSERT_TRUE(first->wait_line_starting("EVENT second-instance []"));
  std::vector<std::string> many(2000, "pelimor://login?code=x");
  std::vector<const char*> raw;
  // The pointers refer to the strings in many, which must stay unchanged until the call is made.
  for (auto& m : many) raw.push_back(m.c_str());
  raw.push_back(nullptr);
  EXPECT_TRUE(call("ExecuteCallback", g_variant_new("(^ass)", raw.data(), "/tmp")));
  // Each entry takes 25 characters with quotes and comma, about 50,000 in all, so the length check
  // cannot match the earlier empty list.
  ASSERT_TRUE(first->wait_line(
      [](const std::string& l) { return l.rfind("EVENT second-instance [", 0) == 0 && l.size() > 1000; }));
  // Neither list was a single link after a program path, so 2000 links raise no link event.
  EXPECT_EQ(index_of(first->lines(), "EVENT deep-link://new-url"), std::string::npos);

  // Still the instance: a normal second start is handed over and ends with 0.
  auto second = start({"pelimor://login?code=after"});
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_TRUE(first->wait_line_starting("EVENT deep-link://new-url [\"pelimor://login?code=after\"]"));
  EXPECT_TRUE(process_alive(first->pid()));
}

TEST_F(TwoStarts, AfterTheFirstEndsTheNextStartRunsAsTheInstance) {
  {
    auto first = start_first();
    // The bus releases a name when its owner's connection closes, so the killed process needs no
    // clean-up of its own for the next start to claim it.
    first->kill_now();
  }
  auto next = start({});
  EXPECT_TRUE(next->wait_line_starting("READY"));
}

}  // namespace
