/*
 * Checks how the program finds its own file and how it finds other programs in a list of folders.
 * The first test changes APPIMAGE through EnvGuard, which puts the old value back at the end. The
 * second builds folders with suitable and unsuitable entries of the same name and compares which
 * one is taken.
 */
#include "platform/common/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "env_guard.h"
#include "support/files.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using pq::testing::TempDir;
using pq::testing::write_file;

TEST(LaunchedProgram, IsTheAppImageWhenOneIsNamedElseThisProgram) {
  EnvGuard env;
  TempDir dir;
  write_file(dir / "x.AppImage", "app");
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(running_program().value(), self);
  // Only a path to an existing file is taken. A missing file, a folder, an empty value and an
  // unset variable all lead back to this program.
  const std::pair<std::optional<std::string>, fs::path> cases[] = {{(dir / "x.AppImage").string(), dir / "x.AppImage"},
                                                                   {(dir / "gone.AppImage").string(), self},
                                                                   {dir.path().string(), self},
                                                                   {std::string(), self},
                                                                   {std::nullopt, self}};
  for (const auto& [appimage, expected] : cases) {
    env.set("APPIMAGE", appimage);
    auto path = launched_program();
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(path.value(), expected) << appimage.value_or("(unset)");
  }
}

TEST(FindProgram, TakesTheFirstAbsoluteFolderThatHoldsAnExecutable) {
  TempDir root;
  auto program = [&](const std::string& folder, mode_t mode) {
    fs::create_directories(root / folder);
    write_file(root / folder / "tool", "#!/bin/sh\n");
    ::chmod((root / folder / "tool").c_str(), mode);
  };
  program("plain", 0644);
  program("first", 0755);
  program("second", 0755);
  // A folder named like the program; folders usually have execute bits too, so the mode alone does
  // not tell them apart.
  fs::create_directories(root / "folder" / "tool");
  // The first two folders hold a "tool" that cannot be run, so the search must pass them and stop
  // at "first", before "second".
  const std::string absolute = (root / "plain").string() + ":" + (root / "folder").string() + ":" +
                               (root / "first").string() + ":" + (root / "second").string();
  EXPECT_EQ(find_program("tool", absolute), root / "first" / "tool");
  EXPECT_EQ(find_program("tool", (root / "second").string()), root / "second" / "tool");
  EXPECT_EQ(find_program("other", absolute), std::nullopt);
  EXPECT_EQ(find_program("tool", ""), std::nullopt);

  // From the root, "first" and the empty folder (the working folder) would both find a tool.
  program(".", 0755);
  const fs::path before = fs::current_path();
  fs::current_path(root.path());
  // The entries are "first", an empty one, "." and an absolute folder; only the last may count.
  const auto relative = find_program("tool", "first::.:" + (root / "second").string());
  const auto only_relative = find_program("tool", "first:");
  // Put back before the checks and before the temporary folder, now the working folder, is
  // removed.
  fs::current_path(before);
  EXPECT_EQ(relative, root / "second" / "tool");
  EXPECT_EQ(only_relative, std::nullopt);
}

}  // namespace
}  // namespace pq::platform
