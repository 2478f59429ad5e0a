// Tray icon and its four-item menu. create_tray_menu itself is declared in
// platform/desktop.h, where start-up finds it.
#pragma once

#include <string>

#include "platform/desktop.h"

namespace pq::shell {

// Menu ids in menu order; "separator" is a plain item that cannot be chosen.
inline constexpr const char* kTrayShow = "show";
inline constexpr const char* kTraySeparator = "separator";
inline constexpr const char* kTrayQuitWithFrpc = "quit_with_frpc";
inline constexpr const char* kTrayQuitKeepFrpc = "quit_keep_frpc";

void handle_tray_menu_event(const std::string& id, const platform::TrayActions& actions);

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  bool button_up = false;
};
// Only a left click whose button went up acts, as "show" does. Indicator trays report
// no clicks on the icon itself, so there only the menu acts.
void handle_tray_icon_event(const TrayIconEvent& event, const platform::TrayActions& actions);

}  // namespace pq::shell
