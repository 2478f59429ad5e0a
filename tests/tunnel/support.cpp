/*
 * Builds the surroundings the tunnel tests run in: a private data directory with settings and fake
 * client scripts, polling helpers for process state, archives made in memory, and a loopback HTTP
 * service. The app directory, the deployment variable and the service are shared by the whole
 * process, so one test's changes stay until another replaces them. The service answers on server
 * threads while tests edit its fields, so its handlers take the service's mutex around that data.
 */
#include "support.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/webview/events.h"
#include "shell/config.h"
#include "support/loopback_server.h"

namespace pq::tunnel::testing {

// dir is built from scratch.path(), so scratch has to stay declared before it. The app directory
// is set for the whole process, and the latest DataDir wins.
DataDir::DataDir() {
  fs::create_directories(dir);
  shell::set_app_dir(dir);
}

void write_file(const fs::path& path, const std::string& content, fs::perms perms) {
  fs::create_directories(path.parent_path());
  {
    // The inner scope closes the stream before the file is used. Until then content may still be
    // buffered, and Linux refuses to execute a file that is open for writing (ETXTBSY).
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  fs::permissions(path, perms);
}

void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755));
}

void write_settings(std::optional<std::string> frpc_filename, std::optional<std::string> frpc_version) {
  shell::Config config;
  config.config_version = 2;  // an older version would be migrated on load
  config.qel_version = shell::kQelVersion;
  config.env_vars.emplace();
  config.frpc_filename = std::move(frpc_filename);
  config.frpc_version = std::move(frpc_version);
  // Ends the test process, since going on would check against settings that were never stored.
  if (!shell::save_config(config)) std::abort();
}

// The predicate is tried before the clock is looked at, so it runs at least once even with a zero
// limit. A slow predicate can overrun the limit, as time is checked only between tries.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Signal 0 only probes. EPERM means that the process exists under another user, so nothing but
// ESRCH counts as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool is_zombie(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the name in parentheses, and the name may itself hold a ')'. In "42
  // (a) b) Z 1" the last one is at index 8, so the state is at index 10.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

namespace {

int append_to_string(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return ARCHIVE_OK;
}

la_ssize_t write_cb(archive* a, void* user, const void* data, size_t size) {
  // The helper's result is dropped because libarchive expects the number of bytes taken here;
  // ARCHIVE_OK is 0 and would read as nothing written.
  append_to_string(a, user, data, size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string make_archive(const std::vector<ArchiveEntry>& entries, bool gzip) {
  std::string out;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Turns off padding of the last block, so the output ends where the data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, write_cb, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // Tar stores the size in the header, so it must be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Hardlink:
        // A hard link is a regular entry with a link target and no data of its own; content holds
        // the target.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case ArchiveEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));  // what /dev/null is
        break;
    }
    archive_entry_set_perm(entry, e.mode);
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the archive's end and flushes the filter into out, so the string is complete
  // only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

namespace {

int start_server(FakeService& service) {
  // Lives as long as the test process.
  auto* server = new pq::testing::LoopbackServer([&service](httplib::Server& http) {
    http.Get("/commonQuery/get", [&service](const httplib::Request& req, httplib::Response& res) {
      std::function<void()> hold;
      {
        std::lock_guard lock(service.mutex);
        // The hook is copied under the lock and run without it. A hook that blocks would otherwise
        // stop the test and the file requests from taking the mutex.
        hold = service.before_software;
      }
      if (hold) hold();
      std::lock_guard lock(service.mutex);
      service.last_user_agent = req.get_header_value("User-Agent");
      if (req.get_param_value("key") != "software") {
        res.status = 404;
        return;
      }
      res.set_content(service.software_body, "application/json");
    });
    // Registered second because httplib tries routes in order; placed first, this pattern would
    // swallow the software query.
    http.Get(".*", [&service](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(service.mutex);
      auto it = service.files.find(req.path);
      if (it == service.files.end()) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
      }
      ++service.file_requests;
      // The chunked provider runs after this handler has returned and released the lock, so it
      // captures its own copy instead of pointing into files.
      std::string body = it->second;
      if (service.chunked) {
        res.set_chunked_content_provider("application/gzip", [body](size_t, httplib::DataSink& sink) {
          sink.write(body.data(), body.size());
          sink.done();
          return true;
        });
      } else {
        res.set_content(body, "application/gzip");
      }
    });
  });
  return server->port();
}

}  // namespace

FakeService& FakeService::instance() {
  // Never freed, as server threads hold a reference to it until the process ends. The static makes
  // sure that only one server starts, even with several callers.
  static FakeService* service = [] {
    auto* s = new FakeService;
    s->port = start_server(*s);
    return s;
  }();
  return *service;
}

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

// Points dev_api at the loopback service before anything reads the deployment record.
void use_fake_service() {
  // Kept for the life of the process, so the deployment file is still there whenever it is read.
  static TempDir* dir = new TempDir;
  fs::path file = dir->path() / "deployment.json";
  write_file(file, nlohmann::json{{"dev_api", FakeService::instance().base_url()}}.dump());
  ::setenv("PELIMOR_DEPLOYMENT", file.c_str(), 1);
}

void FakeService::serve_software(const std::string& latest, const std::string& source_base) {
  nlohmann::json body = {{"flag", true},
                         {"data", {{"latest", latest}, {"source", {{{"label", "主线路"}, {"value", source_base}}}}}}};
  // The query handler reads the body under the same mutex, so a request sees either the old answer
  // or the new one whole.
  std::lock_guard lock(mutex);
  software_body = body.dump();
}

}  // namespace pq::tunnel::testing
