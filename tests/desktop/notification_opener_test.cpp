// Desktop notifications and the URL opener, each in a process of its own so that the
// bus and the desktop's handler settings are the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"

namespace {

using namespace desktop_test;

// Starts the host program as a child in notify or open mode and judges it by the OK or ERR line it
// prints. The notification tests give it a private bus, with or without a fake server on it. The
// opener tests also point its home and XDG folders at a temporary folder, where the handler for
// several schemes is a script that records its arguments. The bus and folder belong to the
// fixture, so each test starts with new ones.
class Notifications : public ::testing::Test {
 protected:
  std::unique_ptr<Child> notify(const std::string& title, const std::string& body) {
    return std::make_unique<Child>(std::vector<std::string>{host_binary(), title, body},
                                   std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                                      {"DESKTOP_HOST_MODE", "notify"}});
  }
  PrivateBus bus;
};

TEST_F(Notifications, ReachTheNotificationServerOnTheBus) {
  Child server({system_python(), fixture("fake_notifications.py")}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // The sender must not start before the server is on the bus, or its call would find nobody
  // there.
  ASSERT_TRUE(server.wait_line_starting("READY"));
  auto sender = notify("隧道 #7 web 启动成功", "请使用链接地址：<b>x.example:1</b> & more");
  EXPECT_TRUE(sender->wait_line_starting("OK"));
  auto received = server.wait_line_starting("NOTIFY ");
  ASSERT_TRUE(received);
  // Skips the 7 characters of "NOTIFY " and parses the rest of the line as JSON.
  auto call = nlohmann::json::parse(received->substr(7));
  EXPECT_EQ(call["app"], "Pelimor-Qel");
  EXPECT_EQ(call["summary"], "隧道 #7 web 启动成功");
  // Tags and the ampersand are expected unchanged, neither escaped nor stripped.
  EXPECT_EQ(call["body"], "请使用链接地址：<b>x.example:1</b> & more");
}

TEST_F(Notifications, WithoutAServerTheFailureIsReported) {
  auto sender = notify("t", "b");
  // Accepts either outcome, so a wrong OK fails the check below at once instead of running out the
  // wait.
  auto line = sender->wait_line([](const std::string& l) { return l.rfind("OK", 0) == 0 || l.rfind("ERR", 0) == 0; });
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("ERR 发送通知失败: ", 0), 0u) << *line;
}

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto apps = home.path() / "data" / "applications";
    // The script writes the argument count and then each argument on its own line. It writes to a
    // .tmp file and renames it, so whoever sees opened.txt sees it complete.
    write_file(home.path() / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                              (home.path() / "opened.txt").string() + ".tmp\"\nmv \"" +
                                              (home.path() / "opened.txt").string() + ".tmp\" \"" +
                                              (home.path() / "opened.txt").string() + "\"\n");
    // The desktop entry runs the script directly, which needs the execute bit.
    chmod((home.path() / "record.sh").c_str(), 0755);
    // %u stands for a single address in a desktop entry, which is why one argument is expected
    // later.
    write_file(apps / "fake-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + (home.path() / "record.sh").string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/ftp;text/plain;\n");
    write_file(home.path() / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
               "x-scheme-handler/mailto=fake-browser.desktop\n"
               // Handlers for what must be refused, so a missing check would show.
               "x-scheme-handler/ftp=fake-browser.desktop\ntext/plain=fake-browser.desktop\n");
  }
  // XDG_DATA_DIRS names a folder that is never created, so handlers installed on the machine are
  // not found and only the fake one can start. A child that prints neither line gives "no answer".
  std::string open(const std::string& url) {
    Child opener({host_binary(), url}, {{"HOME", home.path().string()},
                                        {"XDG_DATA_HOME", (home.path() / "data").string()},
                                        {"XDG_DATA_DIRS", (home.path() / "none").string()},
                                        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                        {"DESKTOP_HOST_MODE", "open"}});
    auto line = opener.wait_line([](const std::string& l) { return l == "OK" || l.rfind("ERR", 0) == 0; });
    return line ? *line : "no answer";
  }
  // The handler runs as a process of its own and may finish after OK is printed, so this polls for
  // up to 200 × 50 ms, ten seconds, before giving nullopt.
  std::optional<std::string> recorded() {
    for (int i = 0; i < 200 && !fs::exists(home.path() / "opened.txt"); ++i) std::this_thread::sleep_for(50ms);
    if (!fs::exists(home.path() / "opened.txt")) return std::nullopt;
    return read_file(home.path() / "opened.txt");
  }
  TempDir home{"pq-desktop"};
  PrivateBus bus;
};

TEST_F(Opener, HandsTheAddressOverAsOneArgumentWithoutAShell) {
  // The semicolon, $(...), ampersand, quotes and pipe would split or run the address if a shell
  // ever read it. The expected record is the count 1 and then the address, character for
  // character.
  const std::string url = "https://example.com/a?x=1;b=$(touch%20PWNED)&c='q'|d";
  ASSERT_EQ(open(url), "OK");
  auto got = recorded();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "1\n" + url + "\n");
}

TEST_F(Opener, RefusedSchemesStartNothing) {
  // The file exists and text/plain has a handler, so a refusal cannot be put down to a missing
  // target.
  write_file(home.path() / "notes.txt", "text");
  for (const auto& url : {"file://" + (home.path() / "notes.txt").string(), std::string("ftp://example.com/")}) {
    EXPECT_EQ(open(url).rfind("ERR 打开链接失败: ", 0), 0u) << url;
  }
  // Gives a handler started by mistake time to leave its record before its absence is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(home.path() / "opened.txt"));
}

}  // namespace
