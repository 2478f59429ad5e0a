/*
 * Creates the windows and keeps their state by label, from create_window until GTK's destroy
 * signal reaches on_destroy. The signal handlers get a raw WindowState pointer, so the map entry
 * must outlive their connections. Scripts from other threads go through with_window to the main
 * thread and wait in the window's queue until its page has loaded. Destroying the last window also
 * ends a running GTK loop.
 */
#include "platform/webview/window.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/webview/bridge_channel.h"
#include "platform/webview/events.h"
#include "platform/webview/main_queue.h"
#include "platform/webview/web_context.h"

namespace pq::platform {
namespace {

constexpr int kResizeBorder = 6;

// Owns each state through a unique_ptr, so its address stays the same while other windows come and
// go. There is no lock: use it on the main thread only.
std::map<std::string, std::unique_ptr<WindowState>>& windows() {
  static std::map<std::string, std::unique_ptr<WindowState>> instance;
  return instance;
}

void run_pending_scripts(WindowState& state) {
  // The queue is taken out whole before anything runs, and cleared because a moved-from vector has
  // no guaranteed content. Scripts start in the order they were added, and their results are
  // dropped.
  auto scripts = std::move(state.pending_scripts);
  state.pending_scripts.clear();
  for (auto& script : scripts) {
    webkit_web_view_evaluate_javascript(state.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // From here until the load finishes, eval_in_window only queues, so a script meant for the new
  // page does not run in the old one.
  if (event == WEBKIT_LOAD_STARTED) state->loaded = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: listeners of the old page are gone with it.
    state->events.listeners.clear();
    state->events.listener_origin.clear();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    // WebKit also reports a failed load as finished, so the queue is emptied in that case too.
    state->loaded = true;
    run_pending_scripts(*state);
  }
}

// --- edge resize of undecorated windows ------------------------------------------------

std::optional<GdkWindowEdge> edge_at(WindowState& state, double x, double y) {
  // Only a resizable, undecorated window that is not maximized has these edges; with decorations
  // the frame does the resizing.
  if (!gtk_window_get_resizable(state.window) || gtk_window_get_decorated(state.window) ||
      gtk_window_is_maximized(state.window)) {
    return std::nullopt;
  }
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(state.view));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(state.view));
  // With a view 800 wide, x from 0 to 5 is the left edge and x from 794 on is the right edge.
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  // Corners come before sides: at x=2, y=3 both top and left hold, and testing top alone first
  // would lose the diagonal resize.
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    if (auto edge = edge_at(*state, event->x, event->y)) {
      gtk_window_begin_resize_drag(state->window, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      // The press is consumed, so the page does not see a click that started a resize.
      return TRUE;
    }
  }
  // Kept for a drag the page starts with this press.
  if (state->last_press) gdk_event_free(state->last_press);
  // GTK's event is valid only during the handler, hence the copy. It replaces the previous one,
  // and on_destroy frees the last.
  state->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto edge = edge_at(*state, event->x, event->y);
  // Away from the edges the event goes on to the page, which sets its own cursor.
  if (!edge) return FALSE;
  static const std::map<GdkWindowEdge, const char*> names = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}, {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
      {GDK_WINDOW_EDGE_NORTH, "n-resize"},       {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, "w-resize"},        {GDK_WINDOW_EDGE_EAST, "e-resize"}};
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  g_autoptr(GdkCursor) cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), names.at(*edge));
  gdk_window_set_cursor(gdk_window, cursor);
  return TRUE;  // keep the page from replacing the resize cursor at the edge
}

// --- close and size --------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const std::string name = "window://close-requested";
  // With no listener, FALSE lets GTK destroy the window. With one, the page is told and TRUE keeps
  // the window open, so closing it is then up to the page.
  if (!state->events.listens(name)) return FALSE;
  deliver_event(*state, name, nlohmann::json({{"label", state->label}}).dump());
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Configure events also arrive when a window only moves; comparing with the stored size keeps
  // those from being sent as resizes. The stored size starts at 0 by 0, so the first event
  // normally counts as a change.
  if (event->width != state->width || event->height != state->height) {
    state->width = event->width;
    state->height = event->height;
    // GTK sizes are in logical pixels and the page is sent device pixels: 800 by 600 at scale 2 is
    // reported as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(state->window));
    deliver_event(
        *state, "window://resized",
        nlohmann::json({{"label", state->label}, {"width", event->width * scale}, {"height", event->height * scale}})
            .dump());
  }
  return FALSE;
}

// The page or an automation session asked the view itself to close (not a close request).
void on_view_close(WebKitWebView*, gpointer data) {
  // Destroying the window directly skips on_delete, so the page gets no close-requested event.
  gtk_widget_destroy(GTK_WIDGET(static_cast<WindowState*>(data)->window));
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Copied because the erase below frees the state that holds the label. Nothing may use state
  // after that erase.
  std::string label = state->label;
  // The view is torn down after this handler and may still signal (a cancelled load).
  g_signal_handlers_disconnect_by_data(state->view, state);
  g_signal_handlers_disconnect_by_data(state->window, state);
  if (state->last_press) gdk_event_free(state->last_press);
  if (state->content) g_object_unref(state->content);
  windows().erase(label);
  // A window can be destroyed before the loop starts, for example during setup. There is no loop
  // to quit then, and run_app checks for remaining windows itself.
  if (windows().empty() && gtk_main_level() > 0) gtk_main_quit();
}

std::string absolute_url(const std::string& url) {
  // A URL with a scheme is used as it is. Other text is taken as a path on the page's origin:
  // "/a.html" and "a.html" give the same address, and an empty one gives the origin with a final
  // slash.
  if (g_uri_peek_scheme(url.c_str()) != nullptr) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return descriptor().page_origin() + "/" + path;
}

void set_window_icon(GtkWindow* window) {
  const Descriptor& d = descriptor();
  // The pixels must be exactly four bytes each, 4096 for a 32 by 32 icon, or no icon is set. The
  // width test excludes an empty icon, whose sizes would agree at zero.
  if (d.icon_rgba.size() == static_cast<size_t>(d.icon_width * d.icon_height * 4) && d.icon_width > 0) {
    // The bytes are not copied, so the descriptor's pixels must stay in place as long as the icon
    // is in use.
    g_autoptr(GBytes) pixels = g_bytes_new_static(d.icon_rgba.data(), d.icon_rgba.size());
    g_autoptr(GdkPixbuf) icon =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, d.icon_width, d.icon_height, d.icon_width * 4);
    gtk_window_set_icon(window, icon);
  }
}

// Runs fn with the window on the main thread; "窗口不存在: <label>" when there is none.
Result<void> with_window(const std::string& label, const std::function<void(WindowState&)>& fn) {
  // Starts as the failure and is cleared only after fn has run. The lambda writes to this local,
  // so run_on_main has to finish it before returning.
  Result<void> result = fail("窗口不存在: " + label);
  run_on_main([&] {
    WindowState* state = find_window(label);
    if (!state) return;
    fn(*state);
    result = {};
  });
  return result;
}

}  // namespace

// The map keeps ownership. The pointer is good only until the window is destroyed, so look it up
// again rather than storing it.
WindowState* find_window(const std::string& label) {
  auto it = windows().find(label);
  return it == windows().end() ? nullptr : it->second.get();
}

std::vector<WindowState*> all_windows() {
  // A separate list in label order, so a caller can close windows while walking it without
  // disturbing the iteration; a closed window's pointer in it is dead, though.
  std::vector<WindowState*> out;
  for (auto& [label, state] : windows()) out.push_back(state.get());
  return out;
}

Result<WindowState*> create_window(const WindowConfig& config) {
  if (config.label.empty() || !is_valid_event_name(config.label)) return fail("窗口标签无效: " + config.label);
  // A duplicate must stop here: emplace would keep the old entry and free the new state, while the
  // new window's handlers still pointed to it.
  if (find_window(config.label)) return fail("窗口已存在: " + config.label);

  auto owned = std::make_unique<WindowState>();
  WindowState* state = owned.get();
  state->label = config.label;

  // This reference belongs to the state and is released in on_destroy; the view holds its own.
  state->content = webkit_user_content_manager_new();
  attach_bridge(state->content, config.label);

  // Must come before automation_enabled() below, since the first call makes the context and sets
  // that flag.
  WebKitWebContext* context = web_context();
  state->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", state->content,
                                   "is-controlled-by-automation", automation_enabled() ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (!config.accelerated_compositing) set_accelerated_compositing(*state, false);

  state->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(state->window, config.title.c_str());
  gtk_window_set_default_size(state->window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_decorated(state->window, config.decorations);
  gtk_window_set_resizable(state->window, config.resizable);
  gtk_window_set_deletable(state->window, config.closable);
  gtk_window_set_keep_above(state->window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(state->window, config.skip_taskbar);
  gtk_window_set_accept_focus(state->window, config.focus);
  if (config.center) gtk_window_set_position(state->window, GTK_WIN_POS_CENTER);
  set_window_icon(state->window);
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));

  // Connected before the load starts, so that on_load_changed sees the first page's events from
  // the beginning.
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(state->view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(state->view, "motion-notify-event", G_CALLBACK(on_motion), state);
  g_signal_connect(state->view, "close", G_CALLBACK(on_view_close), state);
  g_signal_connect(state->window, "delete-event", G_CALLBACK(on_delete), state);
  g_signal_connect(state->window, "configure-event", G_CALLBACK(on_configure), state);
  g_signal_connect(state->window, "destroy", G_CALLBACK(on_destroy), state);

  // Registered before loading, so the label can already be found when the page starts to run. The
  // raw pointer stays valid after the move.
  windows().emplace(config.label, std::move(owned));
  webkit_web_view_load_uri(state->view, absolute_url(config.url).c_str());
  // Shows the view but not the window, so a window configured as invisible stays hidden until
  // show_window.
  gtk_widget_show_all(GTK_WIDGET(state->view));
  // Requested before the window is shown, so it need not appear at its normal size first.
  if (config.maximized) gtk_window_maximize(state->window);
  if (config.fullscreen) gtk_window_fullscreen(state->window);
  if (config.visible) gtk_widget_show(GTK_WIDGET(state->window));
  return state;
}

void set_accelerated_compositing(WindowState& state, bool enabled) {
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  const auto policy = enabled ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
  }
}

bool accelerated_compositing(const WindowState& state) {
  // Any policy other than never counts as enabled, including one that uses acceleration on demand.
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(state.view)) !=
         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

GtkWindow* find_gtk_window(const std::string& label) {
  WindowState* state = find_window(label);
  return state ? state->window : nullptr;
}

bool window_exists(const std::string& label) {
  bool found = false;
  run_on_main([&] { found = find_window(label) != nullptr; });
  return found;
}

Result<void> eval_in_window(const std::string& label, const std::string& script) {
  return with_window(label, [&](WindowState& state) {
    // Even on a loaded page the script goes through the queue, which keeps it behind any that are
    // still waiting.
    state.pending_scripts.push_back(script);
    if (state.loaded) run_pending_scripts(state);
  });
}

Result<void> show_window(const std::string& label) {
  return with_window(label, [](WindowState& state) { gtk_widget_show(GTK_WIDGET(state.window)); });
}

Result<void> focus_window(const std::string& label) {
  // No user event is at hand here to supply a timestamp, so the current-time constant stands in;
  // the window manager may still decline to give focus.
  return with_window(label, [](WindowState& state) { gtk_window_present_with_time(state.window, GDK_CURRENT_TIME); });
}

}  // namespace pq::platform
