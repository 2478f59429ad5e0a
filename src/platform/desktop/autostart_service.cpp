/*
 * Turns start at login on and off by writing, reading and deleting one desktop entry in the user's
 * autostart folder. The bridge commands at the end fetch the process-wide service, call it and
 * reply with its result or its error text. The entry file is the only record of the setting, so
 * each query reads it afresh. The service is created by configure_autostart, or with default
 * values on first use.
 */
#include "platform/desktop/autostart_service.h"

#include <glib.h>

#include <memory>
#include <mutex>

#include "platform/common/programs.h"
#include "platform/common/user_folders.h"
#include "platform/webview/bridge.h"

namespace pq::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Plain arguments pass unchanged. Others are put in double quotes, with a backslash before the
// characters that stay special inside them, and "%" doubled because a single one starts a field
// code. So "$HOME" becomes "\$HOME" in quotes, "50%" becomes "50%%" in quotes, and an empty
// argument becomes a bare pair of quotes instead of vanishing.
std::string quote_exec_arg(const std::string& arg) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos && arg.find('%') == std::string::npos) {
    return arg;
  }
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The mutex guards the pointer, not the calls made on the service behind it.
struct Configured {
  std::mutex mutex;
  std::unique_ptr<XdgAutostart> service;
};

Configured& configured() {
  static Configured instance;
  return instance;
}

}  // namespace

// For example, {"/opt/My App/app", "--hidden"} gives the first argument in quotes, then a space
// and --hidden as it is.
std::string desktop_exec_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += quote_exec_arg(arg);
  }
  return line;
}

XdgAutostart::XdgAutostart(std::string name, std::vector<std::string> args, fs::path exec_path)
    : name_(std::move(name)), args_(std::move(args)), exec_path_(std::move(exec_path)) {}

Result<fs::path> XdgAutostart::entry_path() const {
  auto config = user_config_home();
  if (!config) return config;
  return config.value() / "autostart" / (name_ + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
  auto found = entry_path();
  if (!found) return fail("读取自启动项失败: " + found.error());
  const fs::path& entry = found.value();
  std::error_code ec;
  // No entry is a normal "off", while an entry that exists but cannot be parsed is reported as an
  // error.
  if (!fs::exists(entry, ec)) return false;
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    return fail("读取自启动项失败: " + entry.string() + ": " + error->message);
  }
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  if (!g_key_file_has_group(file, group)) return false;
  // A missing Hidden key reads as false, which leaves the entry active.
  if (g_key_file_get_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) return false;
  // Presence is tested first because a missing key would also read as false and make entries
  // without it, such as those enable() writes, look disabled.
  if (g_key_file_has_key(file, group, "X-GNOME-Autostart-enabled", nullptr) &&
      !g_key_file_get_boolean(file, group, "X-GNOME-Autostart-enabled", nullptr)) {
    return false;
  }
  return true;
}

Result<void> XdgAutostart::enable() {
  auto found = entry_path();
  if (!found) return fail("创建自启动项失败: " + found.error());
  const fs::path& entry = found.value();
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return fail("创建自启动项失败: " + entry.parent_path().string() + ": " + ec.message());
  fs::path program = exec_path_;
  // A path given to the constructor wins; the launched program only fills an empty one.
  if (auto launched = launched_program(); program.empty() && launched) program = launched.value();
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());

  // Starting from an empty key file replaces the whole entry, so an earlier Hidden=true or a
  // disabled X-GNOME-Autostart-enabled does not survive enabling.
  g_autoptr(GKeyFile) file = g_key_file_new();
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.0");
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, name_.c_str());
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC, desktop_exec_line(argv).c_str());
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, FALSE);
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_save_to_file(file, entry.c_str(), &error)) {
    return fail("创建自启动项失败: " + entry.string() + ": " + error->message);
  }
  return {};
}

Result<void> XdgAutostart::disable() {
  auto found = entry_path();
  if (!found) return fail("删除自启动项失败: " + found.error());
  const fs::path& entry = found.value();
  std::error_code ec;
  // Removing a missing file sets no error, so disabling twice succeeds.
  fs::remove(entry, ec);
  if (ec) return fail("删除自启动项失败: " + entry.string() + ": " + ec.message());
  return {};
}

void configure_autostart(std::string name, std::vector<std::string> args) {
  std::lock_guard lock(configured().mutex);
  // This destroys any earlier service, and with it the object behind references
  // autostart_service() has handed out. It must therefore run before the commands can.
  configured().service = std::make_unique<XdgAutostart>(std::move(name), std::move(args));
}

AutostartService& autostart_service() {
  std::lock_guard lock(configured().mutex);
  if (!configured().service) {
    configured().service =
        std::make_unique<XdgAutostart>(g_get_prgname() ? g_get_prgname() : "app", std::vector<std::string>{});
  }
  // The lock ends on return; the reference stays valid until the service is replaced.
  return *configured().service;
}

void register_autostart_service() {
  register_service_command("plugin:autostart|enable", [](const CallContext&, const json&, Reply reply) {
    auto done = autostart_service().enable();
    reply(done ? Result<json>(json(nullptr)) : Result<json>(fail(done.error())));
  });
  register_service_command("plugin:autostart|disable", [](const CallContext&, const json&, Reply reply) {
    auto done = autostart_service().disable();
    reply(done ? Result<json>(json(nullptr)) : Result<json>(fail(done.error())));
  });
  register_service_command("plugin:autostart|is_enabled", [](const CallContext&, const json&, Reply reply) {
    auto state = autostart_service().is_enabled();
    reply(state ? Result<json>(json(state.value())) : Result<json>(fail(state.error())));
  });
}

}  // namespace pq::platform
