// Shared fixtures of the update tests: temporary folders, minisign keys and signatures
// made by the minisign program, a loopback HTTP server and an event recorder.
#pragma once

#include <gtest/gtest.h>

#include "support/files.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace pq::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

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
  size_t piece = 4096;  // bytes per write of the body
  std::chrono::milliseconds pause{0};  // before each write but the first
};

// A cpp-httplib server on 127.0.0.1 with answers set per path.
class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  void serve(const std::string& path, Served answer);
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  int hits(const std::string& path);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Served> answers_;
  std::map<std::string, int> hits_;
};

// The server that the deployment record points the operator API host at (set up in main).
FakeServer& operator_server();
// The file that $APPIMAGE names during the tests.
fs::path scratch_program();

struct Event {
  std::string name;
  nlohmann::json payload;
  bool operator==(const Event&) const = default;
};

// Records every event emitted while it lives.
class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  std::vector<Event> events();
  std::vector<Event> named(const std::string& name);

 private:
  int id_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Lines written on standard output between start() and stop().
class StdoutLines {
 public:
  void start();
  std::vector<std::string> stop();
};

}  // namespace pq::testing
