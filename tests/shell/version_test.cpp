#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/version.h"

namespace {

nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

// The page's package (its About details) and its lock file carry the program's version,
// which the build takes from the project.
TEST(Version, ThePagePackageAndItsLockCarryTheProjectVersion) {
  const auto package = read_json(PQ_WEB_DIR "/package.json");
  ASSERT_TRUE(package.is_object());
  EXPECT_EQ(package.value("version", ""), pq::shell::kQelVersion);

  const auto lock = read_json(PQ_WEB_DIR "/package-lock.json");
  ASSERT_TRUE(lock.is_object());
  EXPECT_EQ(lock.value("version", ""), pq::shell::kQelVersion);
  EXPECT_EQ(lock["packages"][""].value("version", ""), pq::shell::kQelVersion);
}

}  // namespace
