#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/version.h"

namespace {

// The page shows its own package version; it must be the one the build gives the program.
TEST(Version, ThePagePackageCarriesTheProjectVersion) {
  std::ifstream in(PQ_WEB_PACKAGE);
  ASSERT_TRUE(in) << PQ_WEB_PACKAGE;
  const auto package = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(package.is_object());
  EXPECT_EQ(package.value("version", ""), pq::shell::kQelVersion);
}

}  // namespace
