/*
 * Implements the shared helpers: running programs, making minisign keys and signatures, serving
 * canned HTTP answers and capturing standard output. Keys and signatures come from the real
 * minisign program through run, so a test that needs them throws if it cannot be used. The fake
 * server answers on threads other than the test's, and one mutex guards its answers and hit
 * counts. A test sets an answer with serve before it makes the request, and a path without an
 * answer gets a 404.
 */
#include "support.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/common/base64.h"

namespace pq::testing {

std::string base64(const std::string& bytes) { return platform::base64_encode(bytes); }

size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Looks the program up in PATH and waits until it ends. The output is standard output followed by
// standard error, not interleaved. The result is -1 both when the program could not be started,
// with the reason in the output, and when a signal ended it.
int run(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  // The pointers refer to the caller's strings, not to copies, and stay valid because argv
  // outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  gboolean started =
      g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error);
  std::string text = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  if (!started) {
    // GLib sets error only when the start failed, so it is read and freed only in this branch.
    text = error->message;
    g_error_free(error);
    if (output) *output = text;
    return -1;
  }
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MinisignKey::MinisignKey() {
  std::string output;
  // -W makes a key without a password, so neither this call nor later signing stops at a prompt.
  int status = run({"minisign", "-G", "-f", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()},
                   &output);
  if (status != 0) throw std::runtime_error("minisign -G failed: " + output);
}

std::string MinisignKey::public_key() const { return base64(read_file(dir_ / "key.pub")); }

std::string MinisignKey::signature_file(const std::string& data, bool legacy,
                                        const std::string& trusted_comment) const {
  // The counter is shared by all keys and gives each call its own data file, data-1 first, so no
  // signature file is written twice.
  static int counter = 0;
  fs::path file = dir_ / ("data-" + std::to_string(++counter));
  write_file(file, data);
  std::vector<std::string> argv = {"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                   "-m",       file.string(),  "-x", file.string() + ".minisig",
                                   "-t",       trusted_comment};
  // Position 2 is right behind "-S", before "-s" and its value, so no option is parted from its
  // argument.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  std::string output;
  if (run(argv, &output) != 0) throw std::runtime_error("minisign -S failed: " + output);
  return read_file(file.string() + ".minisig");
}

std::string MinisignKey::sign(const std::string& data, bool legacy, const std::string& trusted_comment) const {
  return base64(signature_file(data, legacy, trusted_comment));
}

FakeServer::FakeServer() {
  // The handler uses the mutex and both maps through this. server_ is declared after them in the
  // class, so it is destroyed first, while they still exist.
  server_ = std::make_unique<LoopbackServer>([this](httplib::Server& http) {
    http.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Served answer;
      {
        std::lock_guard lock(mutex_);
        // Requests for unknown paths are counted too, since this comes before the lookup.
        ++hits_[req.path];
        auto it = answers_.find(req.path);
        if (it == answers_.end()) {
          res.status = 404;
          return;
        }
        // The answer is copied under the lock and sent without it, so a slow body does not block
        // serve, hits or other requests.
        answer = it->second;
      }
      res.status = answer.status;
      // The content providers run after this handler has returned, so they share ownership of the
      // body; a reference to answer would dangle.
      auto body = std::make_shared<std::string>(answer.body);
      size_t piece = answer.piece;
      auto pause = answer.pause;
      switch (answer.mode) {
        case Served::Mode::Length:
          if (body->empty()) return;
          // httplib calls the provider with a growing offset until the announced length is sent. A
          // body of 10000 bytes in pieces of 4096 goes out as 4096, 4096 and 1808.
          res.set_content_provider(body->size(), "application/octet-stream",
                                   [body, piece, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) std::this_thread::sleep_for(pause);
                                     sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                                     return true;
                                   });
          break;
        case Served::Mode::Chunked:
          res.set_chunked_content_provider("application/octet-stream",
                                           [body, piece](size_t offset, httplib::DataSink& sink) {
                                             // No length is announced in this mode, so only done()
                                             // tells the client that the body is complete.
                                             if (offset >= body->size()) {
                                               sink.done();
                                               return true;
                                             }
                                             sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                                             return true;
                                           });
          break;
        case Served::Mode::Cut:
          // Announces the whole length, sends half, then drops the connection.
          res.set_content_provider(body->size(), "application/octet-stream",
                                   [body, piece](size_t offset, size_t, httplib::DataSink& sink) {
                                     // For 10000 bytes the pieces are 4096 and 904; at offset 5000
                                     // the false return makes httplib give up the connection.
                                     if (offset >= body->size() / 2) return false;
                                     sink.write(body->data() + offset, std::min(piece, body->size() / 2 - offset));
                                     return true;
                                   });
          break;
      }
    });
  });
}

void FakeServer::serve(const std::string& path, Served answer) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer for the path; its hit count goes on.
  answers_[path] = std::move(answer);
}

int FakeServer::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A path that was not requested reads as 0.
  return hits_[path];
}

void StdoutLines::start() {
  // Text still in the stdio buffer would otherwise be written during the capture and counted as a
  // captured line.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
}

std::vector<std::string> StdoutLines::stop() {
  // Moves buffered output into the capture before it is read; without this the last lines could be
  // missing.
  std::fflush(stdout);
  std::string text = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::stringstream in(text);
  // A last line without a newline still counts, and empty output gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

MinisignKey* WithTwoKeys::key = nullptr;
MinisignKey* WithTwoKeys::other = nullptr;

void WithTwoKeys::SetUpTestSuite() {
  key = new MinisignKey();
  other = new MinisignKey();
}

void WithTwoKeys::TearDownTestSuite() {
  delete key;
  delete other;
  // The pointers are shared by all suites derived from this class, so they must not keep pointing
  // at deleted keys.
  key = other = nullptr;
}

}  // namespace pq::testing
