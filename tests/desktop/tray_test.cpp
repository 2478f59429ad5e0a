// The tray as a panel sees it: a status-notifier watcher on a private bus registers the
// icon, reads its menu over com.canonical.dbusmenu and clicks items.
#include <gtest/gtest.h>
#include <signal.h>

#include <gtk/gtk.h>

#include "support.h"

namespace {

using namespace desktop_test;

// Gives each test its own bus, display and home folder, and talks to two processes through the
// lines they print: the panel, which plays the desktop's side, and the program that shows the
// tray. A test calls run() first and then waits for lines from either one.
class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
  }
  void TearDown() override {
    // The tunnel processes are not held by a Child, so the ones a test leaves running would
    // outlive it without this. It runs before the members are destroyed.
    for (pid_t pid : children) ::kill(pid, SIGKILL);
  }

  // Starts the watcher (clicking `label`, if any) and then the program with the tray.
  void run(std::optional<std::string> label, int tunnels) {
    std::vector<std::string> argv{system_python(), fixture("fake_sni_host.py")};
    // An empty label is still passed on, as the separator test needs; only nullopt leaves the
    // argument out, so that nothing is clicked.
    if (label) argv.push_back(*label);
    panel =
        std::make_unique<Child>(argv, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // The watcher has to be ready before the program starts, so that the tray finds it on the bus.
    ASSERT_TRUE(panel->wait_line_starting("WATCHER READY"));
    program =
        std::make_unique<Child>(std::vector<std::string>{host_binary()},
                                std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                                   {"DISPLAY", display.name()},
                                                                   {"HOME", home.path().string()},
                                                                   {"XDG_RUNTIME_DIR", home.path().string()},
                                                                   {"DESKTOP_HOST_MODE", "tray"},
                                                                   {"DESKTOP_HOST_CHILDREN", std::to_string(tunnels)}});
    ASSERT_TRUE(program->wait_line_starting("TRAY OK"));
    // This reads the lines once, after "TRAY OK", so each pid must be printed before that line;
    // "CHILD 4711" yields 4711.
    for (const auto& line : program->lines()) {
      if (line.rfind("CHILD ", 0) == 0) children.push_back(std::stoi(line.substr(6)));
    }
    ASSERT_EQ(children.size(), static_cast<size_t>(tunnels));
  }

  // Destruction runs from the last member to the first, so the program and the panel are stopped
  // before the display and the bus they use.
  PrivateBus bus;
  PrivateDisplay display;
  TempDir home{"pq-desktop"};
  std::unique_ptr<Child> panel;
  std::unique_ptr<Child> program;
  std::vector<pid_t> children;
};

TEST_F(Tray, RegistersWithTheHostAndShowsTheFourItems) {
  run(std::nullopt, 0);
  ASSERT_TRUE(panel->wait_line_starting("REGISTERED "));
  auto item = panel->wait_line_starting("ITEM ");
  ASSERT_TRUE(item);
  auto props = nlohmann::json::parse(item->substr(5));
  EXPECT_EQ(props["Status"], "Active");
  EXPECT_EQ(props["HasMenu"], true);
  // A panel shows the title as the icon's tooltip: there is none, and no label.
  EXPECT_EQ(props["Title"], "") << props.dump();
  EXPECT_TRUE(props["ToolTip"].is_null()) << props.dump();
  EXPECT_TRUE(props["Label"].is_null() || props["Label"] == "") << props.dump();
  // The icon is the program's picture written to a file, not a theme name.
  EXPECT_EQ(props["IconName"].get<std::string>().rfind(home.path().string(), 0), 0u) << props.dump();
  auto menu = panel->wait_line_starting("MENU ");
  ASSERT_TRUE(menu);
  // Both sides are parsed, so spacing does not matter, but the order of the entries does.
  EXPECT_EQ(nlohmann::json::parse(menu->substr(5)),
            nlohmann::json::parse(R"([["显示主窗口", true], ["", false], ["结束所有隧道并退出", true],
                                      ["保持隧道运行并退出", true]])"));
  // nullopt counts as false here: with nothing clicked, the program must still be running after
  // 300 ms.
  EXPECT_FALSE(program->wait_exit(std::chrono::milliseconds(300)));
}

TEST_F(Tray, QuitWithTunnelsKillsTheRecordedProcessesAndExitsWithZero) {
  run("结束所有隧道并退出", 3);
  ASSERT_TRUE(panel->wait_line_starting("CLICKED "));
  // A timeout gives nullopt and a death by signal 128 or more, so both fail this comparison too.
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_TRUE(program->wait_line_starting("KILLED", std::chrono::milliseconds(1)));
  // Each process gets up to 100 checks 50 ms apart, about 5 s, to disappear.
  for (pid_t pid : children) {
    // Reparented after the program ended, so another reaper may still be collecting it.
    for (int i = 0; i < 100 && process_alive(pid); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(process_alive(pid)) << pid;
  }
}

TEST_F(Tray, QuitKeepingTunnelsLeavesThemRunning) {
  run("保持隧道运行并退出", 2);
  ASSERT_TRUE(panel->wait_line_starting("CLICKED "));
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_FALSE(program->wait_line_starting("KILLED", std::chrono::milliseconds(1)));
  for (pid_t pid : children) EXPECT_TRUE(process_alive(pid)) << pid;
}

TEST_F(Tray, TheSeparatorEntryCannotBeChosen) {
  // The empty text is the separator's label in the menu. Clicking it must neither end the program
  // nor touch its one tunnel.
  run("", 1);
  ASSERT_TRUE(panel->wait_line_starting("CLICKED "));
  EXPECT_FALSE(program->wait_exit(std::chrono::milliseconds(300)));
  EXPECT_TRUE(process_alive(children[0]));
}

}  // namespace

namespace {

TEST(Dialogs, AnswerWithTheUsersChoiceOnceClosed) {
  PrivateDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no Xvfb";
  PrivateBus bus;
  Child host(
      {host_binary()},
      {{"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DESKTOP_HOST_MODE", "dialog"}});
  EXPECT_EQ(host.wait_exit(60s), 0);
  std::vector<std::string> seen;
  // Other output is dropped so that it cannot upset the comparison, while ERROR lines are kept and
  // so show up in a mismatch.
  for (const auto& line : host.lines()) {
    if (line.rfind("DIALOG ", 0) == 0 || line.rfind("ANSWER ", 0) == 0 || line.rfind("ERROR ", 0) == 0) {
      seen.push_back(line);
    }
  }
  auto dialog = [](const char* text, const char* title, GtkMessageType type) {
    // The text must equal the host's line byte for byte. nlohmann::json sorts the keys, and the
    // type is the enum's number, so the last dialog reads {"text":"删除","title":"","type":0} after
    // the prefix.
    return "DIALOG " + nlohmann::json({{"text", text}, {"title", title}, {"type", static_cast<int>(type)}}).dump();
  };
  // Each dialog must be followed by its own answer before the next one opens. The entry with bold
  // tags expects them back as literal characters.
  const std::vector<std::string> expected = {
      dialog("保存完成", "提示", GTK_MESSAGE_INFO),  "ANSWER null",
      dialog("确认退出？", "", GTK_MESSAGE_WARNING), "ANSWER true",
      dialog("确认退出？", "", GTK_MESSAGE_INFO),    "ANSWER false",
      dialog("<b>删除</b>", "", GTK_MESSAGE_ERROR),  "ANSWER true",
      dialog("删除", "", GTK_MESSAGE_INFO),          "ANSWER false",
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
