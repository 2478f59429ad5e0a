/*
 * Answers the page's commands on environment variables, build and system facts, the data folder,
 * events, autostart and exit. Bodies with arguments stop at the first read_args error; the others
 * call shell or platform straight away. A command with nothing to tell answers JSON null, which
 * the page can tell apart from an error. The autostart bodies all pass
 * platform::autostart_service() to the shell function that does the work.
 */
#include "app/dispatcher.h"
#include "platform/desktop/autostart_service.h"
#include "platform/webview/events.h"
#include "platform/webview/main_queue.h"
#include "shell/autostart.h"
#include "shell/env.h"
#include "shell/sysinfo.h"

namespace pq::app {
namespace {

struct GetEnvArgs {
  std::string key;
};

struct SetEnvArgs {
  std::string key;
  std::string value;
};

struct EmitEventArgs {
  std::string event;
  json payload;
};

struct ToggleAutoStartArgs {
  bool enable;
};

Result<json> get_env(const Args& args) {
  auto in = read_args<GetEnvArgs>(args.text("key"));
  if (!in) return fail(in.error());
  auto value = shell::get_env(in->key);
  if (!value) return fail(value.error());
  // Two layers are unwrapped: the Result was checked above, and the optional inside it says
  // whether there is a value. An empty optional becomes null, while an empty string would stay "",
  // so the page can tell the two apart.
  return value.value() ? json(*value.value()) : json(nullptr);
}

Result<json> set_env(const Args& args) {
  auto in = read_args<SetEnvArgs>(args.text("key"), args.text("value"));
  if (!in) return fail(in.error());
  if (auto done = shell::set_env(in->key, in->value); !done) return fail(done.error());
  return json(nullptr);
}

Result<json> get_build_info() { return json(shell::build_info()); }

Result<json> get_qel_version() {
  auto version = shell::qel_version();
  if (!version) return fail(version.error());
  return json(version.value());
}

Result<json> get_system_info() { return json(shell::system_info()); }

Result<json> get_detailed_system_info() { return json(shell::detailed_system_info()); }

Result<json> get_app_data_dir() { return json(shell::app_data_dir_text()); }

Result<json> open_app_data_dir() {
  if (auto opened = shell::open_app_data_dir(); !opened) return fail(opened.error());
  return json(nullptr);
}

Result<json> emit_event(const Args& args) {
  auto in = read_args<EmitEventArgs>(args.text("event"), args.any("payload"));
  if (!in) return fail(in.error());
  // The payload goes out as the JSON that was read, whatever its type. A failed emit keeps its own
  // text behind the prefix, so the page learns both the step and the cause.
  if (auto sent = platform::emit(in->event, in->payload); !sent) return fail("发送事件失败: " + sent.error());
  return json(nullptr);
}

Result<json> toggle_auto_start(const Args& args) {
  auto in = read_args<ToggleAutoStartArgs>(args.boolean("enable"));
  if (!in) return fail(in.error());
  if (auto done = shell::toggle_auto_start(platform::autostart_service(), in->enable); !done) {
    return fail(done.error());
  }
  return json(nullptr);
}

Result<json> check_auto_start() {
  auto state = shell::check_auto_start(platform::autostart_service());
  if (!state) return fail(state.error());
  return json(state.value());
}

Result<json> debug_auto_start() { return shell::debug_auto_start(platform::autostart_service()); }

Result<json> exit_app() {
  // Asks the event loop to end with status 0 and returns, so the null answer below is still made.
  // When no loop runs, the process exits inside this call and nothing after it is reached.
  platform::request_exit(0);
  return json(nullptr);
}

}  // namespace

std::vector<Command> shell_commands() {
  return {
      {"get_env", get_env},
      {"set_env", set_env},
      {"get_build_info", get_build_info},
      {"get_qel_version", get_qel_version},
      {"get_system_info", get_system_info},
      {"get_detailed_system_info", get_detailed_system_info},
      {"get_app_data_dir", get_app_data_dir},
      {"open_app_data_dir", open_app_data_dir},
      {"emit_event", emit_event},
      {"exit_app", exit_app},
      {"toggle_auto_start", toggle_auto_start},
      {"check_auto_start", check_auto_start},
      {"debug_auto_start", debug_auto_start},
  };
}

}  // namespace pq::app
