/*
 * Builds the tray menu and turns a chosen entry's id into a window action or an exit. The callback
 * owns the actions given to create_tray_menu, so the caller need not keep them; ids without a
 * branch do nothing.
 */
#include "shell/tray.h"

#include "platform/desktop/tray.h"
#include "platform/webview/main_queue.h"
#include "platform/webview/window.h"

namespace pq::shell {

void handle_tray_menu_event(const std::string& id, const TrayActions& actions) {
  if (id == kTrayShow) {
    if (!platform::window_exists("main")) return;
    (void)platform::show_window("main");
    (void)platform::focus_window("main");
  } else if (id == kTrayQuitWithFrpc) {
    // Tunnels end before the exit is requested. An empty function is skipped, since calling one
    // would throw.
    if (actions.kill_recorded_tunnels) actions.kill_recorded_tunnels();
    platform::request_exit(0);
  } else if (id == kTrayQuitKeepFrpc) {
    platform::request_exit(0);
  }
}

Result<void> create_tray_menu(TrayActions actions) {
  std::vector<platform::TrayEntry> entries = {
      {kTrayShow, "显示主窗口", true},
      {kTraySeparator, "", false},
      {kTrayQuitWithFrpc, "结束所有隧道并退出", true},
      {kTrayQuitKeepFrpc, "保持隧道运行并退出", true},
  };
  return platform::create_tray(std::move(entries), [actions = std::move(actions)](const std::string& id) {
    handle_tray_menu_event(id, actions);
  });
}

}  // namespace pq::shell
