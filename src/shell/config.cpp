#include "shell/config.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/debug_text.h"
#include "platform/common/environment.h"
#include "platform/common/files.h"

namespace pq::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kConfigFile = "config.json";

struct AppDir {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

AppDir& app_dir() {
  static AppDir instance;
  return instance;
}

// Every load, save and load-change-save of config.json holds this, so overlapping
// callers never interleave their reads and rewrites.
std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

std::string system_error(int error) { return std::generic_category().message(error); }

// ---- reading -------------------------------------------------------------------------

// Counts the bytes the JSON reader has taken, so that errors found while parsing can
// name their line and column.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_ = nullptr;
  size_t* consumed_ = nullptr;
};

struct ShapeError {
  std::string text;
};

std::string position(std::string_view text, size_t consumed) {
  text = text.substr(0, std::min(consumed, text.size()));
  size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

enum class Where { Root, EnvVars, Other };

struct Frame {
  Where where;
  std::set<std::string> keys;
  std::string last_key;
};

// Checks one member value of the settings object against its field's type.
std::optional<std::string> field_mismatch(const std::string& field, const json& value) {
  if (value.is_null()) return std::nullopt;
  if (field == "config_version") {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX) return std::nullopt;
    if (value.is_number_integer()) return "invalid value: " + platform::describe_json(value) + ", expected u32";
    return "invalid type: " + platform::describe_json(value) + ", expected u32";
  }
  if (field == "frpc_version" || field == "frpc_filename" || field == "qel_version") {
    if (value.is_string()) return std::nullopt;
    return "invalid type: " + platform::describe_json(value) + ", expected a string";
  }
  if (field == "env_vars") {
    if (value.is_object()) return std::nullopt;
    return "invalid type: " + platform::describe_json(value) + ", expected a map";
  }
  return std::nullopt;
}

json read_checked(const std::string& text) {
  size_t consumed = 0;
  std::vector<Frame> frames;

  size_t value_end = 0;
  auto mismatch_here = [&](const std::string& why) {
    throw ShapeError{why + " at " + position(text, value_end ? value_end : consumed)};
  };
  // A container or value is starting (or has been read) inside the innermost frame.
  auto check_member = [&](const json& value) {
    if (frames.empty()) {
      if (!value.is_object())
        mismatch_here("invalid type: " + platform::describe_json(value) + ", expected the settings object");
      return;
    }
    const Frame& top = frames.back();
    if (top.where == Where::Root) {
      if (auto why = field_mismatch(top.last_key, value)) mismatch_here(*why);
    } else if (top.where == Where::EnvVars && !value.is_string()) {
      mismatch_here("invalid type: " + platform::describe_json(value) + ", expected a string");
    }
  };
  auto child_where = [&]() {
    if (frames.empty()) return Where::Root;
    const Frame& top = frames.back();
    if (top.where == Where::Root && top.last_key == "env_vars") return Where::EnvVars;
    return Where::Other;
  };

  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        check_member(json::object());
        frames.push_back(Frame{child_where(), {}, {}});
        break;
      case json::parse_event_t::array_start:
        check_member(json::array());
        frames.push_back(Frame{child_where(), {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        Frame& top = frames.back();
        std::string key = parsed.get<std::string>();
        if (!top.keys.insert(key).second) mismatch_here("duplicate key `" + key + "`");
        top.last_key = std::move(key);
        break;
      }
      case json::parse_event_t::value:
        // The reader looks one character past a number before it ends it.
        value_end = consumed;
        if (parsed.is_number() && value_end > 0 && value_end <= text.size() &&
            std::string_view("0123456789.eE+-").find(text[value_end - 1]) == std::string_view::npos) {
          --value_end;
        }
        check_member(parsed);
        value_end = 0;
        break;
    }
    return true;
  };

  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), nullptr);
  return json::parse(first, last, callback);
}

std::string strip_exception_tag(const char* what) {
  std::string text = what;
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

std::optional<std::string> text_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// ---- writing -------------------------------------------------------------------------

std::filesystem::path config_path() { return get_app_dir() / kConfigFile; }

using platform::UniqueFd;

constexpr const char* kNotARegularFile = "不是普通文件";

// Opened without waiting: a FIFO or device in the settings file's place is refused, never
// waited on or read without end.
Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags) {
  UniqueFd file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return fail(system_error(errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(system_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotARegularFile);
  return file;
}

// The file a save replaces: a settings file that is a link is followed, so the link stays.
std::filesystem::path link_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

// A writer killed during a save leaves its temporary file behind. Under the settings lock
// this process writes none, so its own are stale too; another live process's are kept.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path target = link_target(path);
  platform::remove_stale_temporaries(target.parent_path(), target.filename().native());
}

// For a writable file in a folder that takes no new files.
Result<void> overwrite_in_place(const std::filesystem::path& target, const std::string& text) {
  auto file = open_regular(target, O_WRONLY);
  if (!file) return fail(file.error());
  if (::ftruncate(file->get(), 0) != 0) return fail(system_error(errno));
  if (auto written = platform::write_all(file->get(), text); !written) return written;
  if (::fsync(file->get()) != 0) return fail(system_error(errno));
  return {};
}

// The whole file is written beside the target and renamed over it, so a crash leaves
// either the old or the new settings, never a torn file.
Result<void> replace_file(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path target = link_target(path);

  // A settings file that cannot be written is not replaced behind the user's back.
  mode_t keep_mode = 0;
  bool exists = false;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(system_error(errno));
  } else {
    if (!S_ISREG(st.st_mode)) return fail(kNotARegularFile);
    auto probe = open_regular(target, O_WRONLY);
    if (!probe) return fail(probe.error());
    exists = true;
    if (::fstat(probe->get(), &st) == 0) keep_mode = st.st_mode & 07777;
  }

  std::filesystem::path temp;
  UniqueFd file = platform::create_temporary(target, 0666, temp);
  if (!file && exists && (errno == EACCES || errno == EPERM)) return overwrite_in_place(target, text);
  if (!file) return fail(system_error(errno));
  return platform::replace_with(std::move(file), temp, target, text, keep_mode);
}

Result<void> save_unlocked(const Config& config) {
  const std::filesystem::path path = config_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("创建配置目录失败: " + ec.message());

  std::string text;
  try {
    text = serialize_config(config);
  } catch (const json::exception& e) {
    return fail(std::string("序列化配置失败: ") + strip_exception_tag(e.what()));
  }
  if (auto written = replace_file(path, text); !written) return fail("保存配置文件失败: " + written.error());
  return {};
}

Result<Config> load_unlocked() {
  const std::filesystem::path path = config_path();
  Config config;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    config.config_version = 2;
    config.qel_version = kQelVersion;
  } else {
    remove_stale_temporaries(path);
    std::string text;
    {
      auto file = open_regular(path, O_RDONLY);
      if (!file) return fail("读取配置文件失败: " + file.error());
      char buffer[8192];
      for (;;) {
        ssize_t n = ::read(file->get(), buffer, sizeof buffer);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail("读取配置文件失败: " + system_error(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
      }
    }
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return fail("读取配置文件失败: stream did not contain valid UTF-8");
    }
    auto parsed = parse_config(text);
    if (!parsed) return fail("解析配置文件失败: " + parsed.error());
    config = std::move(parsed.value());

    if (!config.env_vars) config.env_vars.emplace();
    if (!config.config_version || *config.config_version == 0) {
      if (!config.frpc_version) config.frpc_version = "";
      if (!config.frpc_filename) config.frpc_filename = "";
      if (!config.qel_version) config.qel_version = kQelVersion;
    }
    config.config_version = 2;
    config.qel_version = kQelVersion;
  }
  if (auto saved = save_unlocked(config); !saved) return fail(saved.error());
  return config;
}

}  // namespace

Result<std::filesystem::path> user_data_directory() {
  std::filesystem::path base;
  if (auto xdg = platform::env_read("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else {
    std::string home = platform::env_read("HOME").value_or("");
    if (home.empty()) home = g_get_home_dir();
    if (home.empty() || !std::filesystem::path(home).is_absolute()) {
      return fail("无法确定用户数据目录: 找不到用户主目录");
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier;
}

Result<std::filesystem::path> init_app_directory() {
  auto dir = user_data_directory();
  if (!dir) return dir;
  for (const auto& path : {dir.value(), dir.value() / "frpc", dir.value() / "config"}) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(ec.message());
  }
  set_app_dir(dir.value());
  return dir;
}

std::filesystem::path get_app_dir() {
  std::lock_guard lock(app_dir().mutex);
  if (!app_dir().path) {
    std::fputs("应用程序目录未初始化\n", stderr);
    std::abort();
  }
  return *app_dir().path;
}

void set_app_dir(std::filesystem::path dir) {
  std::lock_guard lock(app_dir().mutex);
  app_dir().path = std::move(dir);
}

std::string serialize_config(const Config& config) {
  ordered_json out = ordered_json::object();
  if (config.env_vars) {
    ordered_json vars = ordered_json::object();
    for (const auto& [name, value] : *config.env_vars) vars[name] = value;
    out["env_vars"] = std::move(vars);
  } else {
    out["env_vars"] = nullptr;
  }
  out["config_version"] = config.config_version ? ordered_json(*config.config_version) : ordered_json(nullptr);
  out["frpc_version"] = config.frpc_version ? ordered_json(*config.frpc_version) : ordered_json(nullptr);
  out["frpc_filename"] = config.frpc_filename ? ordered_json(*config.frpc_filename) : ordered_json(nullptr);
  out["qel_version"] = config.qel_version ? ordered_json(*config.qel_version) : ordered_json(nullptr);
  return out.dump(2, ' ', false, ordered_json::error_handler_t::strict);
}

Result<Config> parse_config(const std::string& text) {
  json root;
  try {
    root = read_checked(text);
  } catch (const ShapeError& e) {
    return fail(e.text);
  } catch (const json::exception& e) {
    return fail(strip_exception_tag(e.what()));
  }
  Config config;
  if (auto it = root.find("env_vars"); it != root.end() && !it->is_null()) {
    config.env_vars.emplace();
    for (const auto& [name, value] : it->items()) config.env_vars->emplace(name, value.get<std::string>());
  }
  if (auto it = root.find("config_version"); it != root.end() && !it->is_null()) {
    config.config_version = static_cast<uint32_t>(it->get<uint64_t>());
  }
  config.frpc_version = text_field(root, "frpc_version");
  config.frpc_filename = text_field(root, "frpc_filename");
  config.qel_version = text_field(root, "qel_version");
  return config;
}

Result<Config> load_config() {
  std::lock_guard lock(config_lock());
  return load_unlocked();
}

Result<void> save_config(const Config& config) {
  std::lock_guard lock(config_lock());
  return save_unlocked(config);
}

Result<Config> update_config(const std::function<void(Config&)>& change) {
  std::lock_guard lock(config_lock());
  auto config = load_unlocked();
  if (!config) return config;
  change(config.value());
  if (auto saved = save_unlocked(config.value()); !saved) return fail(saved.error());
  return config;
}

}  // namespace pq::shell
