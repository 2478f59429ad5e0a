#include "app/dispatcher.h"
#include "platform/app.h"
#include "platform/autostart_service.h"
#include "platform/events.h"
#include "shell/autostart.h"
#include "shell/env.h"
#include "shell/sysinfo.h"

namespace pq::app {
namespace {

Result<json> get_env(const Args& args) {
  auto key = args.text("key");
  if (!key) return fail(key.error());
  auto value = shell::get_env(key.value());
  if (!value) return fail(value.error());
  return value.value() ? json(*value.value()) : json(nullptr);
}

Result<json> set_env(const Args& args) {
  auto key = args.text("key");
  if (!key) return fail(key.error());
  auto value = args.text("value");
  if (!value) return fail(value.error());
  if (auto done = shell::set_env(key.value(), value.value()); !done) return fail(done.error());
  return json(nullptr);
}

Result<json> get_qel_version(const Args&) {
  auto version = shell::qel_version();
  if (!version) return fail(version.error());
  return json(version.value());
}

Result<json> open_app_data_dir(const Args&) {
  if (auto opened = shell::open_app_data_dir(); !opened) return fail(opened.error());
  return json(nullptr);
}

Result<json> emit_event(const Args& args) {
  auto event = args.text("event");
  if (!event) return fail(event.error());
  auto payload = args.any("payload");
  if (!payload) return fail(payload.error());
  if (auto sent = platform::emit(event.value(), payload.value()); !sent) return fail("发送事件失败: " + sent.error());
  return json(nullptr);
}

Result<json> toggle_auto_start(const Args& args) {
  auto enable = args.boolean("enable");
  if (!enable) return fail(enable.error());
  if (auto done = shell::toggle_auto_start(platform::autostart_service(), enable.value()); !done) {
    return fail(done.error());
  }
  return json(nullptr);
}

Result<json> check_auto_start(const Args&) {
  auto state = shell::check_auto_start(platform::autostart_service());
  if (!state) return fail(state.error());
  return json(state.value());
}

Result<json> exit_app(const Args&) {
  platform::request_exit(0);
  return json(nullptr);
}

}  // namespace

std::vector<Command> shell_commands() {
  return {
      {"get_env", Run::Sync, get_env},
      {"set_env", Run::Sync, set_env},
      {"get_build_info", Run::Sync, [](const Args&) -> Result<json> { return json(shell::build_info()); }},
      {"get_qel_version", Run::Sync, get_qel_version},
      {"get_system_info", Run::Sync, [](const Args&) -> Result<json> { return json(shell::system_info()); }},
      {"get_detailed_system_info", Run::Sync,
       [](const Args&) -> Result<json> { return json(shell::detailed_system_info()); }},
      {"get_app_data_dir", Run::Sync, [](const Args&) -> Result<json> { return json(shell::app_data_dir_text()); }},
      {"open_app_data_dir", Run::Sync, open_app_data_dir},
      {"emit_event", Run::Async, emit_event},
      {"exit_app", Run::Async, exit_app},
      {"toggle_auto_start", Run::Async, toggle_auto_start},
      {"check_auto_start", Run::Async, check_auto_start},
      {"debug_auto_start", Run::Async,
       [](const Args&) -> Result<json> { return shell::debug_auto_start(platform::autostart_service()); }},
  };
}

}  // namespace pq::app
