// The launcher's tray menu: show the main window, end every tunnel and quit, or quit
// and keep the tunnels running.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace pq::shell {

// Menu ids in menu order; "separator" is a plain item that cannot be chosen.
inline constexpr const char* kTrayShow = "show";
inline constexpr const char* kTraySeparator = "separator";
inline constexpr const char* kTrayQuitWithFrpc = "quit_with_frpc";
inline constexpr const char* kTrayQuitKeepFrpc = "quit_keep_frpc";

struct TrayActions {
  std::function<void()> kill_recorded_tunnels;  // drains the tunnel table with SIGKILL
};

void handle_tray_menu_event(const std::string& id, const TrayActions& actions);

// Makes the tray with the four entries. Main thread only.
Result<void> create_tray_menu(TrayActions actions);

}  // namespace pq::shell
