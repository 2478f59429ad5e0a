// Internal to the shell: the windows and what the bridge knows about each page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/result.h"
#include "platform/descriptor.h"

namespace pq::platform {

struct WindowState {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Listeners of the page now shown: event name to handler ids, and the origin that made them.
  std::map<std::string, std::set<long long>> listeners;
  std::string listener_origin;
  bool loaded = false;
  std::vector<std::string> pending_scripts;
  GdkEvent* last_press = nullptr;  // owned copy
  // Event deliveries waiting for the page. One batch is evaluated at a time, so the page's
  // answers to calls never queue behind a flood of events; the batch size follows how fast
  // the page takes them.
  struct Delivery {
    std::string name;
    std::string ids;  // the handler ids listening when the event arrived, comma-separated
    std::string origin;
    std::string payload_json;
  };
  std::deque<Delivery> deliveries;
  bool delivering = false;
  std::size_t delivery_batch = 1;
  int width = 0;
  int height = 0;
};

// Main thread only.
WindowState* find_window(const std::string& label);
std::vector<WindowState*> all_windows();
Result<WindowState*> create_window(const WindowConfig& config);
// Delivers one event into one window's top frame when its page listens for the name.
void deliver_event(WindowState& state, const std::string& name, const std::string& payload_json);

// Registers the window, webview and event service commands.
void register_window_services();

}  // namespace pq::platform
