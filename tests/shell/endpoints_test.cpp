/*
 * Checks that read_deployment lays a file's host addresses over its built-in ones and falls back
 * to those alone for an unusable file, comparing whole JSON objects so that an added or lost key
 * also fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "shell/endpoints.h"
#include "support/files.h"

namespace pq::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReadDeployment : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("pq-endpoints-" + std::to_string(::getpid()));
  fs::path file = dir / "deployment.json";
  // Initialized before SetUp creates the folder, so the read finds no file and yields the built-in
  // values.
  json defaults = read_deployment((dir / "missing.json").string());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ReadDeployment, TakesTheTextOfEveryKnownHostAndNothingElse) {
  // A number and a null leave their hosts alone, while an empty string is text and does replace
  // the default.
  pq::testing::write_file(file, R"({"dev_api":"http://127.0.0.1:1","access":5,"console":null,
                                    "unknown":"http://x","maker_static":"","dev_api":"http://127.0.0.1:2"})");
  json expected = defaults;
  expected["dev_api"] = "http://127.0.0.1:2";  // the last of a repeated key
  expected["maker_static"] = "";
  EXPECT_EQ(read_deployment(file.string()), expected);
  EXPECT_EQ(defaults.size(), 17u);
  EXPECT_EQ(defaults["dev_api"], "https://api.pelimor.net");
}

TEST_F(ReadDeployment, AFileThatHoldsNoRecordGivesTheDefaults) {
  for (const char* text :
       {"", "[\"http://127.0.0.1:1\"]", "\"http://x\"", "{\"dev_api\":\"x\"} tail", "{\"dev_api\":\"\xff\"}"}) {
    pq::testing::write_file(file, text);
    EXPECT_EQ(read_deployment(file.string()), defaults) << text;
  }
  EXPECT_EQ(read_deployment(dir.string()), defaults) << "a folder";
}

}  // namespace
}  // namespace pq::shell
