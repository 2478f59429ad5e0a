// A tray icon (a status-notifier indicator, its library loaded at run time) with a menu
// of entries; choosing one calls back with its id. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pq::platform {

struct TrayEntry {
  std::string id;
  std::string text;
  bool enabled = true;  // a disabled entry shows but cannot be chosen (a separator line)
};

using TrayChoice = std::function<void(const std::string& id)>;

// The icon is the descriptor's, else the default window icon or the main window's.
Result<void> create_tray(std::vector<TrayEntry> entries, TrayChoice on_choice);

}  // namespace pq::platform
