// Shared fixtures of the update tests: temporary folders, minisign keys and signatures
// made by the minisign program, a loopback HTTP server and an event recorder.
#pragma once

#include <gtest/gtest.h>

#include "support/events.h"
#include "support/files.h"
#include "support/loopback_server.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace pq::testing {

namespace fs = std::filesystem;

using pq::testing::read_file;
using pq::testing::write_file;
std::string base64(const std::string& bytes);
size_t entries_in(const fs::path& dir);

// Runs a program with its arguments; answers its exit status, with its output in *output.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

// A minisign key pair made with `minisign -G -W` in its own folder.
class MinisignKey {
 public:
  MinisignKey();
  // The Base64 text of the public-key file, as the updater takes it.
  std::string public_key() const;
  // The Base64 text of the .minisig file for data, from `minisign -S` (legacy: -l).
  std::string sign(const std::string& data, bool legacy = false,
                   const std::string& trusted_comment = "pelimor test package") const;
  // The .minisig file's text itself.
  std::string signature_file(const std::string& data, bool legacy = false,
                             const std::string& trusted_comment = "pelimor test package") const;

 private:
  TempDir dir_;
};

// A test suite with two key pairs, made once for the suite: the package's and another one.
class WithTwoKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static MinisignKey* key;
  static MinisignKey* other;
};

// How one path of the fake server answers.
struct Served {
  enum class Mode { Length, Chunked, Cut };
  int status = 200;
  std::string body;
  Mode mode = Mode::Length;
  size_t piece = 4096;                 // bytes per write of the body
  std::chrono::milliseconds pause{0};  // before each write but the first
};

// A loopback server with answers set per path.
class FakeServer {
 public:
  FakeServer();
  void serve(const std::string& path, Served answer);
  std::string url(const std::string& path) const { return server_->url(path); }
  int port() const { return server_->port(); }
  int hits(const std::string& path);

 private:
  std::mutex mutex_;
  std::map<std::string, Served> answers_;
  std::map<std::string, int> hits_;
  std::unique_ptr<LoopbackServer> server_;
};

// The server that the deployment record points the operator API host at (set up in main).
FakeServer& operator_server();
// The file that $APPIMAGE names during the tests.
fs::path scratch_program();

// Lines written on standard output between start() and stop().
class StdoutLines {
 public:
  void start();
  std::vector<std::string> stop();
};

}  // namespace pq::testing
