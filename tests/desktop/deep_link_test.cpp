/*
 * Follows a custom-scheme link from the command line into the program and checks how the program
 * registers itself with the desktop as that scheme's handler. The first tests pass argument lists
 * to the parser, then to the state that keeps the current link and emits an event for each new
 * one. The next group writes one handler entry into a temporary folder: fresh, over an existing
 * file, or where no file can be made. The Registration tests run the whole registration with HOME
 * and the XDG folders pointed into a temporary home, then read back the files left there.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/desktop/deep_link.h"
#include "platform/webview/events.h"
#include "support.h"

namespace {

using namespace desktop_test;

// The argument list includes the program path at index 0. An empty link means that the list must
// yield nothing.
struct LinkCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> link;
};

class LinkFromArgs : public ::testing::TestWithParam<LinkCase> {};

// Comparing optionals checks both presence and text, so the capital-letter case also proves that
// the link comes back as typed, not lowered.
TEST_P(LinkFromArgs, TakesOnlyOneAbsoluteUrlOfAKnownScheme) {
  EXPECT_EQ(pq::platform::deep_link_from_args({"pelimor"}, GetParam().args), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkFromArgs,
    ::testing::Values(LinkCase{"login_link", {"/app", "pelimor://login?code=abc"}, "pelimor://login?code=abc"},
                      LinkCase{"scheme_in_capitals", {"/app", "PELIMOR://start?proxy=1"}, "PELIMOR://start?proxy=1"},
                      LinkCase{"no_argument", {"/app"}, std::nullopt}, LinkCase{"nothing_at_all", {}, std::nullopt},
                      LinkCase{"two_links", {"/app", "pelimor://login?code=a", "pelimor://login?code=b"}, std::nullopt},
                      LinkCase{"link_and_flag", {"/app", "--autostart", "pelimor://login"}, std::nullopt},
                      LinkCase{"other_scheme", {"/app", "https://example.com/?pelimor://x"}, std::nullopt},
                      LinkCase{"scheme_prefix_only", {"/app", "pelimorx://login"}, std::nullopt},
                      LinkCase{"plain_text", {"/app", "hello world"}, std::nullopt},
                      LinkCase{"relative_path", {"/app", "dir/pelimor://login"}, std::nullopt},
                      LinkCase{"empty_text", {"/app", ""}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeepLinkState, HandOverRecordsTheLinkAndEmitsItOnlyForOneLink) {
  std::vector<std::pair<std::string, nlohmann::json>> heard;
  // Listening starts before the init call because init emits as well; its link is expected as the
  // first event.
  int id = pq::platform::listen_native(
      "deep-link://new-url", [&](const std::string& name, const nlohmann::json& p) { heard.emplace_back(name, p); });
  pq::platform::deep_link_init({"pelimor"}, {"/app", "pelimor://login?code=first"});
  EXPECT_EQ(pq::platform::deep_link_current(), "pelimor://login?code=first");

  // None of these three lists holds exactly one link of the scheme. Each must keep the earlier
  // link and stay silent, which the count of two events below confirms.
  pq::platform::deep_link_handle_args({"/app", "https://example.com"});
  pq::platform::deep_link_handle_args({"/app", "pelimor://a", "pelimor://b"});
  pq::platform::deep_link_handle_args({"/app"});
  EXPECT_EQ(pq::platform::deep_link_current(), "pelimor://login?code=first");

  pq::platform::deep_link_handle_args({"/app", "pelimor://start?proxy=7"});
  EXPECT_EQ(pq::platform::deep_link_current(), "pelimor://start?proxy=7");
  // The listener holds a reference to the local vector, so it has to go before the test returns.
  // It is removed ahead of the ASSERT, which can leave the function early.
  pq::platform::unlisten_native(id);

  ASSERT_EQ(heard.size(), 2u);
  // The payload is an array with one string, not a bare string.
  EXPECT_EQ(heard[0].second, nlohmann::json::array({"pelimor://login?code=first"}));
  EXPECT_EQ(heard[1].second, nlohmann::json::array({"pelimor://start?proxy=7"}));
}

// --- the handler entry --------------------------------------------------------------

constexpr const char* kMime = "x-scheme-handler/pelimor";

TEST(HandlerEntry, NewEntryHasExactlyTheFixedLines) {
  TempDir dir{"pq-desktop"};
  const auto entry = dir.path() / "app-handler.desktop";
  ASSERT_TRUE(pq::platform::write_handler_entry(entry, "Pelimor-Qel", "/opt/pq/pelimor_qel", kMime).ok());
  // The whole text is compared, so order matters and there is no newline at the end. The desktop
  // puts the clicked link in place of %u.
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Pelimor-Qel\nExec=/opt/pq/pelimor_qel %u\nTerminal=false\n"
            "MimeType=x-scheme-handler/pelimor\nNoDisplay=true");
}

struct ExistingCase {
  const char* name;
  std::string before;
  std::string mime_types;  // the list written back; empty: the file stays byte for byte
};

class ExistingEntry : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingEntry, IsAmendedOnlyWhenItLacksTheType) {
  TempDir dir{"pq-desktop"};
  const auto entry = dir.path() / "app-handler.desktop";
  write_file(entry, GetParam().before);
  ASSERT_TRUE(pq::platform::write_handler_entry(entry, "Pelimor-Qel", "/new/path", kMime).ok());
  // These cases compare raw text instead of parsed keys, so a rewrite that merely tidied "Name =
  // Odd spacing" or added a final newline would fail.
  if (GetParam().mime_types.empty()) {
    EXPECT_EQ(read_file(entry), GetParam().before);
    return;
  }
  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr));
  // The raw value keeps the semicolons, so order is checked along with content. A missing key
  // gives null, which EXPECT_STREQ reports as a mismatch.
  g_autofree char* listed = g_key_file_get_value(file, "Desktop Entry", "MimeType", nullptr);
  EXPECT_STREQ(listed, GetParam().mime_types.c_str());
  // Everything else stays as it was: the program named is not rewritten.
  g_autofree char* exec = g_key_file_get_value(file, "Desktop Entry", "Exec", nullptr);
  g_autofree char* name = g_key_file_get_value(file, "Desktop Entry", "Name", nullptr);
  EXPECT_STREQ(exec, "/old %u");
  EXPECT_STREQ(name, "Old");
  // Key lookups do not show comments, so this one is searched for in the file's text.
  EXPECT_NE(read_file(entry).find("# kept"), std::string::npos);
}

// With "text/plain;x-scheme-handler/other" listed, the new type goes first and both old ones
// follow. A file that parses but has no Desktop Entry group is left alone and still counts as
// success.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingEntry,
    ::testing::Values(ExistingCase{"type_put_in_front",
                                   "# kept\n[Desktop Entry]\nType=Application\nName=Old\nExec=/old %u\n"
                                   "MimeType=text/plain;x-scheme-handler/other\n",
                                   "x-scheme-handler/pelimor;text/plain;x-scheme-handler/other"},
                      ExistingCase{"list_missing",
                                   "[Desktop Entry]\n# kept\nType=Application\nName=Old\nExec=/old %u\n",
                                   "x-scheme-handler/pelimor"},
                      ExistingCase{"type_already_listed_later",
                                   "[Desktop Entry]\nName = Odd spacing\nExec=/somewhere/else %u\n"
                                   "MimeType=text/plain;x-scheme-handler/pelimor\n# trailing comment",
                                   ""},
                      ExistingCase{"no_desktop_entry_group", "[Something Else]\nKey=value\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandlerEntry, UnreadableEntryIsWrittenAnew) {
  TempDir dir{"pq-desktop"};
  const auto entry = dir.path() / "app-handler.desktop";
  // The first line stands before any group, so GLib cannot parse the file. That separates it from
  // the case with a foreign group, which parses and is kept.
  write_file(entry, "this is = not [a key file\n\x01\x02");
  ASSERT_TRUE(pq::platform::write_handler_entry(entry, "Pelimor-Qel", "/p", kMime).ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(read_file(entry).rfind("[Desktop Entry]\nType=Application\nName=Pelimor-Qel\nExec=/p %u\n", 0), 0u);
}

TEST(HandlerEntry, UnwritablePlaceIsAnErrorWithItsPrefix) {
  TempDir dir{"pq-desktop"};
  // A regular file stands where a folder is needed. This fails even for root, whom permission bits
  // would not stop.
  write_file(dir.path() / "file", "x");
  auto written = pq::platform::write_handler_entry(dir.path() / "file" / "app-handler.desktop", "P", "/p", kMime);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("注册链接协议失败: ", 0), 0u) << written.error();
}

// --- registration with the desktop tools ------------------------------------------------

class Registration : public ::testing::Test {
 protected:
  // The variables must be set before a test registers anything, or the entry would land in the
  // real user's folders.
  void SetUp() override {
    env.set("HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  }
  TempDir home{"pq-desktop"};
  ScopedEnv env;
};

TEST_F(Registration, WritesEntryRebuildsTheCacheAndMakesItTheDefault) {
  ASSERT_TRUE(pq::platform::deep_link_register("pelimor").ok());
  const auto apps = home.path() / "data" / "applications";
  const auto entry = apps / pq::platform::handler_entry_name();
  EXPECT_EQ(pq::platform::handler_entry_name(), "desktop_tests-handler.desktop");
  const std::string text = read_file(entry);
  // The test binary is the running program, so the link at /proc/self/exe gives the expected path.
  // The newlines on both sides make the match cover a whole line.
  EXPECT_NE(text.find("\nExec=" + fs::read_symlink("/proc/self/exe").string() + " %u\n"), std::string::npos) << text;
  EXPECT_NE(read_file(apps / "mimeinfo.cache").find("x-scheme-handler/pelimor=desktop_tests-handler.desktop"),
            std::string::npos);
  EXPECT_NE(read_file(home.path() / "config" / "mimeapps.list")
                .find("x-scheme-handler/pelimor=desktop_tests-handler.desktop"),
            std::string::npos);
}

TEST_F(Registration, RelativeDataHomeFallsBackToTheHomeFolderOfNow) {
  // The XDG rules accept absolute paths only, so this value is ignored and the default below HOME
  // applies.
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(pq::platform::user_applications_dir().value(), home.path() / ".local" / "share" / "applications");
  // GLib keeps the first home folder it reads; the entry follows HOME as it is.
  (void)g_get_home_dir();
  TempDir later{"pq-desktop"};
  env.set("HOME", later.path().string());
  EXPECT_EQ(pq::platform::user_applications_dir().value(), later.path() / ".local" / "share" / "applications");
}

TEST_F(Registration, APathWithoutTheToolsStillFindsThemInTheSystemFolders) {
  // The folder named here is not created, so a search through PATH alone finds no tool.
  env.set("PATH", (home.path() / "empty-bin").string());
  auto registered = pq::platform::deep_link_register("pelimor");
  ASSERT_TRUE(registered.ok()) << registered.error();
  EXPECT_NE(read_file(home.path() / "config" / "mimeapps.list").find("x-scheme-handler/pelimor="), std::string::npos);
}

TEST_F(Registration, ToolsThatCannotBeStartedFailTheRegistration) {
  for (const std::string& program : {(home.path() / "no-such-tool").string(), std::string()}) {
    auto places = pq::platform::scheme_registration_places();
    // Only this tool is replaced, and the error must name it after the general prefix.
    places.update_desktop_database = program;
    auto registered = pq::platform::deep_link_register("pelimor", places);
    ASSERT_FALSE(registered.ok()) << program;
    EXPECT_TRUE(registered.error().starts_with("注册链接协议失败: update-desktop-database: ")) << registered.error();
  }
}

TEST_F(Registration, PlacesResolvedEarlierHoldWhenTheEnvironmentChanges) {
  auto places = pq::platform::scheme_registration_places();
  // No folder can be created below /proc, so registration would fail if it looked up the data
  // folder again instead of using the places passed in.
  env.set("XDG_DATA_HOME", "/proc/pq-nowhere");
  env.set("PATH", "/nonexistent");
  auto registered = pq::platform::deep_link_register("pelimor", places);
  ASSERT_TRUE(registered.ok()) << registered.error();
  EXPECT_TRUE(fs::exists(home.path() / "data" / "applications" / pq::platform::handler_entry_name()));
}

TEST_F(Registration, FromAnAppImageTheEntryIsNamedAfterTheProgramAndStartsTheImage) {
  const fs::path image = home.path() / "Pelimor-Qel-0.8.1.AppImage";
  // The image has to exist, since a path to a missing one is ignored, as the second half shows.
  // Its content does not matter because nothing runs it.
  write_file(image, "image");
  env.set("APPIMAGE", image.string());
  ASSERT_TRUE(pq::platform::deep_link_register("pelimor").ok());
  EXPECT_EQ(pq::platform::handler_entry_name(), "desktop_tests-handler.desktop");
  const fs::path entry = home.path() / "data" / "applications" / "desktop_tests-handler.desktop";
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("\nExec=" + image.string() + " %u\n"), std::string::npos) << text;

  // An APPIMAGE left behind by an image that is gone names nothing that could start.
  fs::remove(entry);
  // write_handler_entry keeps the Exec line of an existing entry, so without the removal above the
  // old image path could still be there.
  env.set("APPIMAGE", (home.path() / "gone.AppImage").string());
  ASSERT_TRUE(pq::platform::deep_link_register("pelimor").ok());
  EXPECT_NE(read_file(entry).find("\nExec=" + fs::read_symlink("/proc/self/exe").string() + " %u\n"),
            std::string::npos);
}

}  // namespace
