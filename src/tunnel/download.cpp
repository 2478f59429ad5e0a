/*
 * Installs or updates the tunnel client in the data directory. download_frpc asks the service for
 * the latest version and stops early when the settings already record it for a client that is
 * present. Otherwise it fetches the archive into memory, checks and unpacks it, and only then
 * records the version and file name. The service's answer is parsed with a watcher that sees
 * repeated keys before the JSON document merges them. Progress leaves as events, and an event that
 * cannot be sent ends the run with its error.
 */
#include "tunnel/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "base/run_slot.h"
#include "platform/common/debug_text.h"
#include "platform/common/files.h"
#include "platform/common/http_client.h"
#include "platform/common/json_body.h"
#include "platform/webview/events.h"
#include "shell/config.h"
#include "shell/endpoints.h"
#include "tunnel/platform_names.h"
#include "tunnel/unpack.h"

namespace pq::tunnel {
namespace {

using platform::UniqueFd;

using nlohmann::json;
namespace fs = std::filesystem;

// ---- the software query

constexpr const char* kDecodeError = "error decoding response body: ";
// The most bytes of the version query's answer taken: a version and a few download sources.
constexpr uint64_t kMaxSoftwareInfoBytes = 1 << 20;

// The pointer leads into object, which must outlive it. A null value is reported as a wrong type,
// not as a missing field.
Result<const json*> member(const json& object, const char* key, json::value_t type, const char* type_name) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  bool matches = it->type() == type || (type == json::value_t::string && it->is_string());
  if (!matches) return fail(std::string("invalid type for `") + key + "`, expected " + type_name);
  return &*it;
}

Result<std::string> text_member(const json& object, const char* key) {
  auto m = member(object, key, json::value_t::string, "a string");
  if (!m) return fail(m.error());
  return m.value()->get<std::string>();
}

// ---- the command

Result<void> log_line(const std::string& message) { return platform::emit("log", json{{"message", message}}); }

// Links are not followed: a link at a path counts as something there.
bool has_metadata(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves the nested folder's "frpc" to the client path; true when there was one. A nested
// folder that is a link is not entered; a nested client that is a link is refused, as the
// archive check refuses one.
Result<bool> move_nested_client(const fs::path& nested, const fs::path& client_path) {
  // Both calls below name "frpc" relative to this open folder, so they act on the same folder even
  // if its path changes meanwhile. A missing folder, a link or a plain file fails to open and
  // answers false.
  UniqueFd folder(::open(nested.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return false;
  struct stat st;
  if (::fstatat(folder.get(), "frpc", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return fail("解压被拒绝: frpc 程序的路径不能是链接: " + (nested / "frpc").string());
  // A rename replaces an old client file in one step, so the path never stands empty in between.
  if (::renameat(folder.get(), "frpc", AT_FDCWD, client_path.c_str()) != 0) {
    return fail(std::string("无法重命名文件: ") + g_strerror(errno));
  }
  return true;
}

// A member counts only when its parts are the client's file name alone; one with a folder before
// it does not.
bool brings_client(const CheckedArchive& archive) {
  for (const auto& m : archive.members) {
    if (m.parts == std::vector<std::string>{frpc_platform_file_name()}) return true;
  }
  return false;
}

}  // namespace

namespace {

// Finds a listed key that occurs twice in one record; the JSON reader keeps the last silently.
class DuplicateWatch {
 public:
  // Answers true on every event, so the parser keeps all values and this class only observes.
  bool operator()(int, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // child_kind reads the parent from the top of the stack, so it must run before the new
        // level is pushed.
        stack_.push_back(Level{event == E::array_start, child_kind(), {}, {}});
        break;
      case E::object_end:
      case E::array_end:
        if (!stack_.empty()) stack_.pop_back();
        break;
      case E::key:
        if (!stack_.empty() && parsed.is_string()) note_key(parsed.get<std::string>());
        break;
      default:
        break;
    }
    return true;
  }
  const std::string& duplicate() const { return duplicate_; }

 private:
  // A level's place in the answer, which decides the keys watched there; Other has none.
  enum class Kind { Info, Data, Sources, Source, Other };
  struct Level {
    bool array;
    Kind kind;
    std::string last_key;
    std::set<std::string> keys;
  };

  // Place is judged by the path and not by a key's name alone: in {"data":{"source":[{}]}} the
  // levels are Info, Data, Sources and Source. Under any other key a level is Other, and so is
  // everything inside it.
  Kind child_kind() const {
    if (stack_.empty()) return Kind::Info;
    const Level& parent = stack_.back();
    if (parent.kind == Kind::Info && parent.last_key == "data") return Kind::Data;
    if (parent.kind == Kind::Data && parent.last_key == "source") return Kind::Sources;
    if (parent.kind == Kind::Sources) return Kind::Source;
    return Kind::Other;
  }

  void note_key(const std::string& key) {
    Level& level = stack_.back();
    // Set for unlisted keys too, since child_kind needs the key whose value comes next; a stale
    // "data" would give that value the wrong kind.
    level.last_key = key;
    static const std::map<Kind, std::set<std::string>> listed{
        {Kind::Info, {"data"}}, {Kind::Data, {"latest", "source"}}, {Kind::Source, {"label", "value"}}};
    auto it = listed.find(level.kind);
    if (it == listed.end() || !it->second.contains(key)) return;
    // Seen keys belong to one level, so "label" in two sources is no duplicate, while twice in one
    // source is. Only the first duplicate found is kept for the error.
    if (!level.keys.insert(key).second && duplicate_.empty()) duplicate_ = key;
  }

  std::vector<Level> stack_;
  std::string duplicate_;
};

}  // namespace

Result<SoftwareInfo> parse_software_info(std::string_view body) {
  // The callback is a copyable std::function, so its copies share one watch through the pointer; a
  // watch held by value could leave this function reading an unfilled one.
  auto watch = std::make_shared<DuplicateWatch>();
  json::parser_callback_t callback = [watch](int depth, json::parse_event_t event, json& parsed) {
    return (*watch)(depth, event, parsed);
  };
  auto decoded = platform::decode_json_body(body, callback);
  if (!decoded) return fail(decoded.error());
  const json& doc = decoded.value();
  // The document holds only the last of two equal keys, so only the watch can tell. This comes
  // before the field checks, and a duplicate is therefore reported ahead of a missing or mistyped
  // field.
  if (!watch->duplicate().empty()) return fail(kDecodeError + ("duplicate field `" + watch->duplicate() + "`"));
  if (!doc.is_object()) return fail(kDecodeError + std::string("invalid type, expected struct SoftwareInfo"));

  auto data = member(doc, "data", json::value_t::object, "struct SoftwareData");
  if (!data) return fail(kDecodeError + data.error());
  SoftwareInfo info;
  auto latest = text_member(*data.value(), "latest");
  if (!latest) return fail(kDecodeError + latest.error());
  info.data.latest = latest.value();
  auto sources = member(*data.value(), "source", json::value_t::array, "a sequence");
  if (!sources) return fail(kDecodeError + sources.error());
  for (const auto& item : *sources.value()) {
    if (!item.is_object()) return fail(kDecodeError + std::string("invalid type, expected struct Source"));
    auto label = text_member(item, "label");
    if (!label) return fail(kDecodeError + label.error());
    auto value = text_member(item, "value");
    if (!value) return fail(kDecodeError + value.error());
    info.data.source.push_back({label.value(), value.value()});
  }
  return info;
}

// Inner slashes stay: "/1.2/" gives "1.2" and "/a/b/" gives "a/b". Text of slashes alone gives an
// empty string.
std::string trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// No separator is added, so the slashes must come from the service: "base", "/1.2/" and the
// archive name give "base/1.2/frpc_linux_amd64.tar.gz". This is why latest must not be trimmed
// here. Sources after the first are not tried.
Result<std::string> download_address(const SoftwareData& data) {
  if (data.source.empty()) return fail("获取下载地址失败: 服务未提供下载源");
  return data.source.front().value + data.latest + frpc_platform_file_name() + "." + kArchiveExtension;
}

namespace {

// Two downloads at once would remove, unpack and rename the same client file and settings.
std::atomic<bool> download_running{false};

}  // namespace

Result<std::string> download_frpc() {
  // Claimed before any other work, so a second call fails at once, without a query or a log event.
  RunSlot slot(download_running);
  if (!slot) return fail("无法开始下载: 另一个 frpc 下载正在进行");
  http::Client client;
  const std::string agent = shell::launcher_user_agent();

  if (auto r = log_line("开始获取最新版本信息..."); !r) return fail(r.error());
  http::Request query;
  query.url = shell::endpoint("dev_api") + "/commonQuery/get?key=software";
  query.user_agent = agent;
  query.max_body_bytes = kMaxSoftwareInfoBytes;
  auto answer = client.send(query);
  if (!answer) return fail(answer.error());
  auto info = parse_software_info(answer->body);
  if (!info) return fail(info.error());
  const SoftwareData& data = info->data;
  // The trimmed form is the one shown, compared and recorded; the address is built from the
  // untrimmed one.
  const std::string version = trim_slashes(data.latest);

  auto config = shell::load_config();
  if (!config) return fail(config.error());
  const fs::path dir = shell::get_app_dir();
  const std::string file_name = frpc_platform_file_name();
  const fs::path client_path = dir / file_name;

  if (!has_metadata(client_path)) {
    if (auto r = log_line("未检测到 frpc 文件，开始下载..."); !r) return fail(r.error());
  } else {
    std::string current = config->frpc_version.value_or("");
    if (auto r = log_line("当前版本: " + current + ", 最新版本: " + version); !r) return fail(r.error());
    // Compares the optional itself and not current, so an absent version never matches, even an
    // empty one, and a client of unknown version is downloaded again.
    if (config->frpc_version == version) {
      if (auto r = log_line("已经是最新版本"); !r) return fail(r.error());
      return std::string("已经是最新版本");
    }
  }

  auto address = download_address(data);
  if (!address) return fail(address.error());
  if (auto r = log_line("开始下载: " + address.value()); !r) return fail(r.error());

  std::string body;
  std::optional<std::string> emit_failure;
  http::Request get;
  get.url = address.value();
  get.user_agent = agent;
  // This callback returns nothing and cannot stop the transfer, so it leaves its error in
  // emit_failure for the next chunk to act on. An unknown length is logged as 0.
  get.on_response = [&](long, std::optional<uint64_t> length) {
    auto r = log_line("文件大小: " + std::to_string(length.value_or(0)) + " bytes");
    if (!r) emit_failure = r.error();
  };
  get.on_chunk = [&](std::string_view chunk) {
    if (emit_failure) return false;
    body.append(chunk);
    return true;
  };
  auto got = client.send(get);
  // Looked at before got, because a transfer stopped by on_chunk has the failed event as its
  // cause. It also catches a failure when no chunk followed.
  if (emit_failure) return fail(*emit_failure);
  if (!got) return fail(got.error());
  if (auto r = log_line("已下载: " + std::to_string(body.size()) + " bytes"); !r) return fail(r.error());
  if (auto r = log_line("正在解压文件..."); !r) return fail(r.error());

  // The old client is replaced only by a whole new one, so a failed download or a killed
  // launcher leaves a working client behind.
  auto checked = check_frpc_archive(body, dir);
  if (!checked) return fail(checked.error());
  // A file cannot be renamed over a directory, nor can unlink remove one, so this refuses before
  // anything is unpacked.
  if (struct stat st; ::lstat(client_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(std::string("无法删除旧版本: ") + g_strerror(EISDIR));
  }
  if (auto r = unpack_frpc_archive(checked.value()); !r) return fail(r.error());

  const fs::path nested = dir / frpc_nested_folder_name();
  auto moved = move_nested_client(nested, client_path);
  if (!moved) return fail(moved.error());
  // An archive without a client still takes the old one away, as the version it records
  // is not the old client's.
  if (!moved.value() && !brings_client(checked.value()) && ::unlink(client_path.c_str()) != 0 && errno != ENOENT) {
    return fail(std::string("无法删除旧版本: ") + g_strerror(errno));
  }
  std::error_code ec;
  // The type is tested first because that call fills ec. A status that cannot be read skips the
  // cleanup without failing the installation.
  if (fs::symlink_status(nested, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(nested, ec);  // a link itself, never what it leads to
    if (ec) return fail("无法清理解压目录: " + ec.message());
  }

  // One locked change, so a setting saved meanwhile by another command is kept.
  auto saved = shell::update_config([&](shell::Config& c) {
    // Recorded only once unpacking and moving are done. A failure before this keeps the old
    // version in the settings, so the next run does not take the new one for installed.
    c.frpc_version = version;
    c.frpc_filename = file_name;
  });
  if (!saved) return fail(saved.error());

  struct stat st;
  // From here a problem with the file is only logged and the run still answers success, as the
  // settings are already saved.
  if (::lstat(client_path.c_str(), &st) != 0) {
    if (auto r = log_line(std::string("警告：无法获取文件元数据: ") + g_strerror(errno)); !r) return fail(r.error());
  } else if (::fchmodat(AT_FDCWD, client_path.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
    if (auto r = log_line(std::string("警告：无法设置文件权限: ") + g_strerror(errno)); !r) return fail(r.error());
  } else {
    if (auto r = log_line("已设置文件可执行权限"); !r) return fail(r.error());
  }
  if (auto r = log_line("下载和安装完成"); !r) return fail(r.error());
  return std::string("下载完成");
}

// Must not run beside a download, whose own temporary files could be taken for leftovers.
void remove_unpack_leftovers(const fs::path& dir) {
  platform::remove_stale_temporaries(dir);
  // Only a real folder: a link would lead the removal elsewhere.
  const fs::path nested = dir / frpc_nested_folder_name();
  std::error_code ec;
  // symlink_status describes a link itself, so a link has another type here; a missing folder or a
  // failed lookup is likewise passed over in silence.
  if (fs::symlink_status(nested, ec).type() == fs::file_type::directory) platform::remove_stale_temporaries(nested);
}

}  // namespace pq::tunnel
