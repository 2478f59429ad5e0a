/*
 * Tells whether the configured tunnel client exists on disk, and learns its version by running it
 * with `-v`. The query starts the child on two pipes, drains both in one poll loop, collects the
 * exit status and picks the version token out of the kept output. A token found this way is
 * written back to the config, where `get_frpc_version` reads it without running anything. A run
 * that goes wrong still yields an answer, with the reason in its `version`, while config and event
 * failures fail the call.
 */
#include "tunnel/version.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/common/environment.h"
#include "platform/common/files.h"
#include "platform/common/utf8.h"
#include "platform/webview/events.h"
#include "shell/config.h"
#include "tunnel/child.h"
#include "tunnel/platform_names.h"
#include "tunnel/text.h"

namespace pq::tunnel {
namespace {

using platform::UniqueFd;

namespace fs = std::filesystem;

std::string default_file_name() { return std::string("frpc_linux_") + kArchName; }

// `stat` follows links, so a dangling link counts as absent; a folder of that name counts as
// present.
bool has_metadata(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string version_answer(const std::string& filename, const fs::path& path, const std::string& version) {
  nlohmann::ordered_json answer;
  answer["filename"] = filename;
  answer["path"] = platform::utf8_lossy(path.native());
  answer["version"] = version;
  // `dump` throws on a string that is not valid UTF-8. The path was made lossy above, but
  // `filename` goes in as it stands.
  try {
    return answer.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

// The head of one stream, and whether the whole stream is UTF-8, checked as it passes.
struct KeptOutput {
  std::string head;
  bool cut = false;
  std::optional<size_t> bad_utf8;  // offset in the whole stream
  size_t checked = 0;              // bytes checked before `carry`
  std::string carry;               // the start of a character that the next read may finish

  void add(std::string_view bytes) {
    // `head` never grows past the limit, so the subtraction cannot wrap. With 16380 bytes kept, a
    // read of 10 adds 4 and sets `cut`; later reads add nothing but are still checked for UTF-8.
    const size_t take = std::min(bytes.size(), kKeptVersionOutput - head.size());
    head.append(bytes.substr(0, take));
    cut = cut || take < bytes.size();
    if (bad_utf8) return;
    std::string text = carry + std::string(bytes);
    carry.clear();
    auto bad = platform::utf8_error_offset(text);
    if (!bad) {
      checked += text.size();
      return;
    }
    // A read can end inside a character. If the first two bytes of "版" (E7 89 88) end one read,
    // they are held in `carry` and judged again in front of the next read's bytes.
    std::string_view rest = std::string_view(text).substr(*bad);
    if (rest.size() < 4 && whole_characters(rest).empty()) {
      checked += *bad;
      carry = rest;
      return;
    }
    // `text` begins with the carried bytes, which `checked` does not count yet, so the sum is an
    // offset in the stream: with 100 bytes checked and a carried start that proves bad, it is 100.
    bad_utf8 = checked + *bad;
  }
  void end() {
    // A character still unfinished when the stream ends is an error at its first byte.
    if (!bad_utf8 && !carry.empty()) bad_utf8 = checked;
    // The limit may have split a character, so the broken tail is dropped.
    if (cut) head.resize(whole_characters(head).size());
  }
};

struct Captured {
  KeptOutput out;
  KeptOutput err;
  int status = 0;
};

// Reads both pipes to their end, then collects the exit status.
Result<Captured> capture(pid_t pid, UniqueFd out, UniqueFd err) {
  Captured result;
  std::optional<std::string> failure;
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  struct pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  KeptOutput* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0 && !failure) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure = g_strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = g_strerror(errno);
      if (n <= 0) {
        // `poll` skips negative descriptors and clears their `revents`, so a finished stream stays
        // quiet while the other is read. The descriptor itself still belongs to the `UniqueFd`.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->add(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }
  result.out.end();
  result.err.end();
  // After a failed read the child may still be writing. Closing the read ends before waiting makes
  // its writes fail instead of blocking for ever on a full pipe.
  out.reset();
  err.reset();
  // The child is waited for even after a failure, which is reported only afterwards, so that it
  // does not stay a zombie.
  auto status = wait_child(pid);
  if (failure) return fail(*failure);
  if (!status) return fail(status.error());
  result.status = status.value();
  return result;
}

struct VersionRun {
  std::string version;                // the answer's `version`
  std::string token;                  // set only for a real version
  std::optional<std::string> output;  // the client's output when it answered successfully
};

VersionRun failed_run(std::string version) { return VersionRun{std::move(version), "", std::nullopt}; }

VersionRun run_version_query(const fs::path& path) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failed_run(std::string("错误: ") + g_strerror(errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return failed_run(std::string("错误: ") + g_strerror(errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  auto pid =
      spawn_child({path.native(), "-v"}, platform::env_snapshot(), ChildStreams{out_write.get(), err_write.get()});
  if (!pid) return failed_run("错误: " + pid.error());
  // The parent's copies of the write ends must go before `capture`: while one is open, its pipe
  // never reports its end and the loop there would not finish.
  out_write.reset();
  err_write.reset();

  auto captured = capture(pid.value(), std::move(out_read), std::move(err_read));
  if (!captured) return failed_run("等待输出错误: " + captured.error());
  int status = captured->status;
  // A child ended by a signal has no exit code and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return failed_run("获取版本错误: " + platform::utf8_lossy(captured->err.head));
  // The offset covers all of standard output, so a bad byte beyond the kept head also rejects the
  // answer.
  if (auto bad = captured->out.bad_utf8) {
    return failed_run("解析输出错误: invalid utf-8 sequence from index " + std::to_string(*bad));
  }
  std::string token = version_token(captured->out.head);
  std::string version = token.empty() ? "未知版本" : token;
  // `output` is set even when no token was found, so the caller logs such an answer but records no
  // version.
  return VersionRun{std::move(version), std::move(token), std::move(captured->out.head)};
}

}  // namespace

// Walks the line by character and keeps the latest word finished by a space in `last`. "frpc 1.2"
// ends with "1.2" still in `word`; "frpc 1.2 " ends with `word` empty and returns `last`. The text
// must be valid UTF-8, because the GLib steps do not check it.
std::string version_token(std::string_view output) {
  std::string_view line = strip_line_end(output);
  std::string last, word;
  const char* end = line.data() + line.size();
  for (const char* p = line.data(); p < end; p = g_utf8_next_char(p)) {
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isspace(g_utf8_get_char(p))) {
      if (!word.empty()) last = std::exchange(word, "");
    } else {
      word.append(p, static_cast<size_t>(next - p));
    }
  }
  return word.empty() ? last : word;
}

Result<std::string> check_and_download() {
  const fs::path dir = shell::get_app_dir();
  auto config = shell::load_config();
  if (!config) return fail(config.error());
  bool present = false;
  // Without a configured name `present` stays false, so after this message the download is
  // requested as well.
  if (!config->frpc_filename) {
    if (auto r = platform::emit("log", nlohmann::json{{"message", "frpc 文件名为空"}}); !r) return fail(r.error());
  } else {
    present = has_metadata(dir / *config->frpc_filename);
  }
  if (present) return std::string("frpc 已存在");
  if (auto r = platform::emit("need_download", true); !r) return fail(r.error());
  return std::string("需要下载 frpc");
}

Result<std::string> get_frpc_version() {
  auto config = shell::load_config();
  if (!config) return fail(config.error());
  return config->frpc_version.value_or("");
}

Result<std::string> get_frpc_cli_version() {
  const fs::path dir = shell::get_app_dir();
  auto config = shell::load_config();
  if (!config) return fail(config.error());

  if (!config->frpc_filename) {
    const std::string name = default_file_name();
    auto saved = shell::update_config([&](shell::Config& c) {
      // The config may have gained a name since it was loaded above; that name is kept.
      if (!c.frpc_filename) c.frpc_filename = name;
    });
    if (!saved) return fail("无法保存配置: " + saved.error());
    return version_answer(name, dir / name, "未知");
  }

  const std::string& name = *config->frpc_filename;
  const fs::path path = dir / name;
  if (!has_metadata(path)) return version_answer(name, path, "未知");

  VersionRun run = run_version_query(path);
  // The token is empty after every kind of failed run, so error text never replaces the recorded
  // version.
  if (!run.token.empty()) {
    auto saved = shell::update_config([&](shell::Config& c) { c.frpc_version = run.token; });
    if (!saved) return fail(saved.error());
  }
  if (run.output) {
    if (auto r = platform::emit("log", nlohmann::json{{"message", "检测到本地版本:" + *run.output}}); !r) {
      return fail(r.error());
    }
  }
  return version_answer(name, path, run.version);
}

}  // namespace pq::tunnel
