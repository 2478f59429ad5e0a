// Fixtures shared by the tunnel tests: temporary data directories, fake client scripts,
// captured events, test-made archives and a loopback service.
#pragma once

#include "support/events.h"
#include "support/files.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pq::tunnel::testing {

namespace fs = std::filesystem;

using pq::testing::TempDir;

// A fresh data directory one level below a scratch folder, so escapes can be looked for.
struct DataDir {
  TempDir scratch;
  fs::path dir = scratch.path() / "data";
  DataDir();
};

void write_file(const fs::path& path, const std::string& content, fs::perms perms = fs::perms(0644));
using pq::testing::read_file;
// A /bin/sh script made executable.
void write_script(const fs::path& path, const std::string& body);
// config.json with only frpc_filename (and optionally frpc_version) set.
void write_settings(std::optional<std::string> frpc_filename, std::optional<std::string> frpc_version = std::nullopt);

using pq::testing::Event;
using pq::testing::EventRecorder;

// Polls until the predicate holds or the limit passes.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20));
// True once no process (not even a zombie) has this id.
bool process_gone(pid_t pid);
bool is_zombie(pid_t pid);

struct ArchiveEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice } kind = File;
  std::string path;
  std::string content;  // file content, or link target
  unsigned mode = 0644;
};
// A tar archive, gzip-compressed unless told otherwise.
std::string make_archive(const std::vector<ArchiveEntry>& entries, bool gzip = true);

// One loopback HTTP server per test process, named by the deployment file as dev_api.
struct FakeService {
  std::mutex mutex;
  std::string software_body;
  std::map<std::string, std::string> files;  // path -> body
  bool chunked = false;                      // no Content-Length
  int file_requests = 0;
  int port = 0;
  std::string last_user_agent;
  // Runs before the software query is answered, outside the lock (holds a download in flight).
  std::function<void()> before_software;

  static FakeService& instance();
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  void serve_software(const std::string& latest, const std::string& source_base);
};

void use_fake_service();

}  // namespace pq::tunnel::testing
