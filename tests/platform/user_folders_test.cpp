/*
 * Checks where user data, settings and cache go: into the XDG folder if its variable holds an
 * absolute path, else below the current home. The folders for website data must follow the same
 * rule. GLib remembers the home folder for the life of the process, so the case of a relative HOME
 * runs in a new process, started by one test and carried out by a disabled one.
 */
#include "platform/common/user_folders.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "env_guard.h"
#include "platform/webview/web_context.h"
#include "support/files.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using pq::testing::TempDir;

TEST(UserFolders, EachXdgFolderWhenAbsoluteElseBelowTheHomeOfNow) {
  TempDir first, home, xdg;
  EnvGuard env;
  env.set("HOME", first.path().string());
  // GLib keeps the first home folder it reads; a later HOME still counts.
  (void)g_get_home_dir();
  env.set("HOME", home.path().string());
  ASSERT_EQ(user_home().value(), home.path());

  // Pairs each variable with the function that reads it and the folder used in its place.
  struct Folder {
    const char* variable;
    Result<fs::path> (*resolve)();
    fs::path below_home;
  };
  const Folder folders[] = {{"XDG_DATA_HOME", user_data_home, ".local/share"},
                            {"XDG_CONFIG_HOME", user_config_home, ".config"},
                            {"XDG_CACHE_HOME", user_cache_home, ".cache"}};
  for (const auto& folder : folders) {
    // An absolute path is used as it is; relative, empty and unset values all give the folder
    // below home.
    const std::pair<std::optional<std::string>, fs::path> cases[] = {
        {xdg.path().string(), xdg.path()},
        {"relative/folder", home.path() / folder.below_home},
        {"", home.path() / folder.below_home},
        {std::nullopt, home.path() / folder.below_home},
    };
    for (const auto& [value, expected] : cases) {
      env.set(folder.variable, value);
      auto resolved = folder.resolve();
      ASSERT_TRUE(resolved.ok()) << folder.variable << ": " << resolved.error();
      EXPECT_EQ(resolved.value(), expected) << folder.variable << "=" << value.value_or("(unset)");
    }
  }
}

TEST(UserFolders, TheWebsiteDataFollowsTheSameFolders) {
  TempDir home;
  EnvGuard env;
  env.set("HOME", home.path().string());
  // Relative, so it is passed over, while the absolute cache folder below is used.
  env.set("XDG_DATA_HOME", "relative/data");
  env.set("XDG_CACHE_HOME", (home / "cache").string());
  auto folders = website_folders();
  ASSERT_TRUE(folders.ok()) << folders.error();
  // The data folder lies two levels below the base folder, with "webview" as its last part.
  EXPECT_EQ(folders->data.parent_path().parent_path(), home.path() / ".local/share");
  EXPECT_EQ(folders->cache.parent_path().parent_path(), home / "cache");
  EXPECT_EQ(folders->data.filename(), "webview");
}

// A fresh process, so that GLib reads the relative HOME as its home folder too.
TEST(UserFolders, ARelativeHomeIsNoHome) {
  // The child replaces itself with a new run of this test program. _exit(3) is reached only if
  // that fails, and 3 is not the expected code.
  EXPECT_EXIT(
      {
        ::setenv("HOME", "relative/home", 1);
        ::unsetenv("XDG_DATA_HOME");
        ::execl("/proc/self/exe", "platform_tests", "--gtest_filter=UserFoldersFresh.*",
                "--gtest_also_run_disabled_tests", nullptr);
        ::_exit(3);
      },
      ::testing::ExitedWithCode(0), "a relative home is no home");
}

// Disabled because it needs the relative HOME set by the test above, which turns it on by a flag.
TEST(UserFoldersFresh, DISABLED_RelativeHome) {
  auto home = user_home();
  ASSERT_FALSE(home.ok()) << home.value();
  EXPECT_EQ(home.error(), "找不到用户主目录");
  auto data = user_data_home();
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error(), "无法确定用户数据目录: 找不到用户主目录");
  EXPECT_FALSE(website_folders().ok());
  // A run in which no test matches the filter also ends with code 0; this text shows that the
  // checks ran and passed.
  if (!::testing::Test::HasFailure()) std::fputs("a relative home is no home\n", stderr);
}

}  // namespace
}  // namespace pq::platform
