// Windows, one web view each, by label. The functions that name a thread rule may be
// called from any thread (window work is handed to the GTK main thread); the rest are
// main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/webview/bridge_batch.h"
#include "platform/webview/bridge_channel.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/event_delivery.h"

namespace pq::platform {

struct WindowState {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  PageEvents events;       // of the page now shown
  PendingAnswers answers;  // to the top frame's calls, sent together once their message is answered
  bool answers_posted = false;
  guint answers_deadline = 0;  // sends answers that still wait for the rest of their message
  BatchReply batch_reply;
  bool loaded = false;
  std::vector<std::string> pending_scripts;
  GdkEvent* last_press = nullptr;  // owned copy
  int width = 0;
  int height = 0;
};

WindowState* find_window(const std::string& label);
std::vector<WindowState*> all_windows();
// Makes the window and its web view and starts loading the page; the window closes
// (and the loop ends with the last one) on the desktop's or the page's request.
Result<WindowState*> create_window(const WindowConfig& config);
GtkWindow* find_gtk_window(const std::string& label);
// The view's hardware-acceleration policy: always on, or never (no backdrop filters drawn).
void set_accelerated_compositing(WindowState& state, bool enabled);
bool accelerated_compositing(const WindowState& state);

// From any thread.
bool window_exists(const std::string& label);
// Runs a script in the window's page once it has loaded; errors are returned, not thrown.
Result<void> eval_in_window(const std::string& label, const std::string& script);
Result<void> show_window(const std::string& label);
Result<void> focus_window(const std::string& label);

}  // namespace pq::platform
