/*
 * Runs a desktop app made of GTK windows that each hold a WebKit view, serves their pages from a
 * custom scheme and carries messages between page and native code. run_app registers the services,
 * creates the described windows and then blocks in the GTK loop. Page calls enter through
 * on_script_message, go to route_call and are answered on the main thread, while events leave
 * through deliver_event in batches, one batch at a time per window. A single Shell holds the
 * shared state and owns each WindowState until on_destroy erases it. Its window map has no lock,
 * so other threads must go through run_on_main or post_to_main.
 */
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/app.h"
#include "platform/bridge_router.h"
#include "platform/bridge_script.h"
#include "platform/desktop.h"
#include "platform/events.h"
#include "platform/main_queue.h"
#include "platform/page_files.h"
#include "platform/shell.h"
#include "platform/window_internal.h"

namespace pq::platform {
namespace {

// create_window uses this both to register the handler and as the detail of the signal name. The
// two must match, or messages reach no callback.
constexpr const char* kHandlerName = "pq";
// WebKit keeps the globals of a named script world apart from the page's own. The bridge script
// and the event deliveries must share this world to see the same objects.
constexpr const char* kBridgeWorld = "pq-bridge";
// Measured in widget units, like the event coordinates that edge_at compares it with.
constexpr int kResizeBorder = 6;
// Time one batch of event deliveries should take in the page, and the most events per batch.
constexpr gint64 kDeliveryBudgetUs = 8000;
constexpr std::size_t kMaxDeliveryBatch = 512;

// body is called again for each request, so a route can return different content every time.
struct Route {
  std::string content_type;
  std::function<std::string()> body;
};

// Process-wide state. Routes and hooks each have a mutex; windows is unguarded and belongs to the
// main thread. The map is ordered by label, which also fixes the order of all_windows.
struct Shell {
  std::vector<std::string> args;
  std::mutex routes_mutex;
  std::map<std::string, Route> routes;
  std::mutex hooks_mutex;
  std::vector<std::function<void(WebKitWebContext*)>> context_hooks;
  WebKitWebContext* context = nullptr;
  bool automation = false;
  std::map<std::string, std::unique_ptr<WindowState>> windows;
  bool built = false;
};

// Built on first use, so set_process_args or add_page_route can be called before run_app.
Shell& shell() {
  static Shell instance;
  return instance;
}

// --- page files from the custom scheme -------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body) {
  // The body moves to the heap and its bytes are lent to GBytes without a copy. The free function
  // deletes the string when the last reference goes, which may be after this function returns,
  // while WebKit still reads the stream.
  auto* holder = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // Any status but 200 gets the reason "Not Found", so a new status code would need its own text
  // here.
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? nullptr : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Looks for an answer in order: a registered route, then a bundled page file, then 404. Routes
// therefore hide page files with the same path. A file that fails to decompress ends the request
// with an error instead of a status.
void serve_page_request(WebKitURISchemeRequest* request, gpointer) {
  const Descriptor& d = descriptor();
  // An address that does not parse leaves uri null, which makes host null and ends in the 404
  // below before uri is used again.
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host || d.page_host != host) {
    finish_request(request, 404, "text/plain", "Not Found");
    return;
  }
  // GUri keeps the query apart, so "/a.html?x=1" is looked up as "/a.html".
  std::string path = g_uri_get_path(uri);
  if (path.empty()) path = "/";
  {
    std::unique_lock lock(shell().routes_mutex);
    auto it = shell().routes.find(path);
    if (it != shell().routes.end()) {
      // The route is copied and the lock released before body runs. A slow body then does not
      // block other threads, and one that calls add_page_route does not lock the same mutex twice.
      Route route = it->second;
      lock.unlock();
      finish_request(request, 200, route.content_type, route.body());
      return;
    }
  }
  const PageFile* file = find_page_file(d.page_files, path, d.entry_page);
  if (!file) {
    finish_request(request, 404, "text/plain", "Not Found");
    return;
  }
  auto content = decompress_page_file(*file);
  if (!content) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, content.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The type follows the path of the file that was found, not the requested path.
  finish_request(request, 200, mime_type_for(file->path), std::move(content).value());
}

// --- automation ------------------------------------------------------------------------

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) {
  // Automation gets an existing view rather than a new one: that of "main", else the first window
  // by label, else null.
  WindowState* main = find_window("main");
  if (!main) {
    auto windows = all_windows();
    return windows.empty() ? nullptr : windows.front()->view;
  }
  return main->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const Descriptor& d = descriptor();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, d.product_name.empty() ? "app" : d.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that do not parse stay 0: "2.5" becomes 2.5.0, and "2.5.1-beta" becomes 2.5.1.
  std::sscanf(d.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

std::string user_folder(const char* base) {
  // The conditional yields a temporary string in both cases, and binding it to a const reference
  // keeps it alive until the function ends.
  const std::string& id = descriptor().identifier.empty() ? std::string("app") : descriptor().identifier;
  g_autofree char* path = g_build_filename(base, id.c_str(), "webview", nullptr);
  return path;
}

// Creates the context on the first call and returns the same one afterwards, so all windows share
// storage, cache and the page scheme. Setup and hooks run once.
WebKitWebContext* web_context() {
  Shell& s = shell();
  if (s.context) return s.context;
  const std::string data = user_folder(g_get_user_data_dir());
  const std::string cache = user_folder(g_get_user_cache_dir());
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  s.context = webkit_web_context_new_with_website_data_manager(manager);

  const std::string scheme = descriptor().page_scheme;
  // Must happen before a view loads a page, or the first load would find no handler. Marking the
  // scheme secure and CORS-enabled lets its pages use features limited to secure contexts and take
  // part in cross-origin requests.
  webkit_web_context_register_uri_scheme(s.context, scheme.c_str(), serve_page_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  const char* automation = std::getenv("PQ_AUTOMATION");
  // Only the exact value "1" turns automation on; "true" or "yes" does not.
  s.automation = automation && std::string(automation) == "1";
  if (s.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  std::vector<std::function<void(WebKitWebContext*)>> hooks;
  {
    // The hooks run on a copy, outside the lock, so a hook may call on_web_context itself without
    // locking the mutex twice.
    std::lock_guard lock(s.hooks_mutex);
    hooks = s.context_hooks;
  }
  for (auto& hook : hooks) hook(s.context);
  return s.context;
}

// --- bridge messages -------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  // The label comes from the string bound to the signal, not from the message, so a page cannot
  // name another window as the caller.
  auto* label = static_cast<std::string*>(data);
  JSCContext* js = jsc_value_get_context(value);
  // The answer may come long after this handler returns, so both objects are kept alive with
  // references. The posted step that returns the value releases them.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto answer = make_reply([js, reply](Result<nlohmann::json> result) {
    // The text is built on whichever thread answers; just the JavaScript and WebKit calls are
    // posted to the main thread.
    std::string text = reply_envelope(result);
    post_to_main([js, reply, text = std::move(text)] {
      g_autoptr(JSCValue) answer_value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, answer_value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });

  g_autofree char* json_text = jsc_value_to_json(value, 0);
  // Parsing without exceptions yields a discarded value on bad input. That is no object, so it is
  // refused below, and the object test must come first because value() throws on anything else.
  auto message = nlohmann::json::parse(json_text ? json_text : "", nullptr, false);
  if (!message.is_object() || !message.value("cmd", nlohmann::json()).is_string() ||
      !message.value("origin", nlohmann::json()).is_string()) {
    answer(fail("无效的桥接消息"));
    return TRUE;
  }
  CallContext context;
  context.window = *label;
  context.origin = message["origin"].get<std::string>();
  // True only when the reported origin equals the origin of the app's own pages.
  context.embedded = context.origin == descriptor().page_origin();
  context.top_frame = message.value("top", false) == true;
  auto args = message.find("args");
  route_call(context, message["cmd"].get<std::string>(),
             args == message.end() ? nlohmann::json::object() : std::move(*args), answer);
  // TRUE tells WebKit that the reply is handled here, even if it is sent later.
  return TRUE;
}

// --- window signals --------------------------------------------------------------------

void run_pending_scripts(WindowState& state) {
  // The queue is emptied before the scripts are handed over, so each is run once. They run in the
  // page's own world and their results are ignored.
  auto scripts = std::move(state.pending_scripts);
  state.pending_scripts.clear();
  for (auto& script : scripts) {
    webkit_web_view_evaluate_javascript(state.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// Tracks whether scripts can run now or must wait. A new load clears loaded, so eval_in_window
// queues until the load finishes and the queue is flushed here.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event == WEBKIT_LOAD_STARTED) state->loaded = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: listeners of the old page are gone with it.
    state->listeners.clear();
    state->listener_origin.clear();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    state->loaded = true;
    run_pending_scripts(*state);
  }
}

// Finds the resize edge under the pointer. Only a resizable, undecorated and unmaximized window
// has one, since otherwise the window frame does this work or resizing makes no sense.
std::optional<GdkWindowEdge> edge_at(WindowState& state, double x, double y) {
  if (!gtk_window_get_resizable(state.window) || gtk_window_get_decorated(state.window) ||
      gtk_window_is_maximized(state.window)) {
    return std::nullopt;
  }
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(state.view));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(state.view));
  // In a view 800 wide, x from 0 to below 6 is the left border and x from 794 up is the right one.
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  // Corners are tested before sides; otherwise a point at (2, 2) would count as the top edge only.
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

// A primary press on the border starts a resize and is kept from the page. Other presses are saved
// for start_dragging and passed on.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    if (auto edge = edge_at(*state, event->x, event->y)) {
      gtk_window_begin_resize_drag(state->window, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  // Only the latest press is kept. The copy is needed because GTK owns the event just for the
  // length of this call; the old copy is freed first.
  if (state->last_press) gdk_event_free(state->last_press);
  state->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto edge = edge_at(*state, event->x, event->y);
  if (!edge) return FALSE;
  // Holds all eight edges that edge_at can return, so the at() lookup below cannot throw.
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

// Decides whether a close request goes through. Without a listener FALSE lets GTK destroy the
// window; with one, the page is told and TRUE keeps the window open, so closing is then up to the
// page.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const std::string name = "window://close-requested";
  auto it = state->listeners.find(name);
  if (it == state->listeners.end() || it->second.empty()) return FALSE;
  deliver_event(*state, name, nlohmann::json({{"label", state->label}}).dump());
  return TRUE;
}

// This signal also fires when the window merely moves, so the size is compared with the last one
// and resized is sent only on a change.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event->width != state->width || event->height != state->height) {
    state->width = event->width;
    state->height = event->height;
    // GTK sizes are in logical units and the event reports device pixels: 800 by 600 at scale 2 is
    // sent as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(state->window));
    deliver_event(*state, "window://resized",
                  nlohmann::json({{"label", state->label}, {"width", event->width * scale},
                                  {"height", event->height * scale}})
                      .dump());
  }
  return FALSE;
}

// The page or an automation session asked the view itself to close (not a close request).
void on_view_close(WebKitWebView*, gpointer data) {
  // Destroying directly raises no delete-event, so on_delete cannot hold this back. on_destroy
  // still does the cleanup.
  gtk_widget_destroy(GTK_WIDGET(static_cast<WindowState*>(data)->window));
}

// Ends the life of a WindowState. Handlers are disconnected first because they hold the raw state
// pointer, which dangles once the map entry is erased.
void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Copied because erasing the entry also destroys state->label.
  std::string label = state->label;
  // The view is torn down after this handler and may still signal (a cancelled load).
  g_signal_handlers_disconnect_by_data(state->view, state);
  g_signal_handlers_disconnect_by_data(state->window, state);
  if (state->last_press) gdk_event_free(state->last_press);
  if (state->content) g_object_unref(state->content);
  // The label string handed to the message handler lives as long as the manager's signal.
  shell().windows.erase(label);
  // Closing the last window ends the app. The level check avoids quitting when no loop is running,
  // for example during startup.
  if (shell().windows.empty() && gtk_main_level() > 0) gtk_main_quit();
}

// Addresses with a scheme pass unchanged. "settings.html" and "/settings.html" both become the
// page origin plus "/settings.html", and an empty one becomes the origin plus "/".
std::string absolute_url(const std::string& url) {
  if (g_uri_peek_scheme(url.c_str()) != nullptr) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return descriptor().page_origin() + "/" + path;
}

}  // namespace

// --- windows ---------------------------------------------------------------------------

WindowState* find_window(const std::string& label) {
  // The pointer stays valid only until on_destroy erases the window, so look it up again by label
  // after any asynchronous step.
  auto it = shell().windows.find(label);
  return it == shell().windows.end() ? nullptr : it->second.get();
}

std::vector<WindowState*> all_windows() {
  std::vector<WindowState*> out;
  // The list is a separate copy, so windows may be added to the map while a caller loops over it;
  // the pointers themselves are not kept alive.
  for (auto& [label, state] : shell().windows) out.push_back(state.get());
  return out;
}

// Builds the view and its window, connects the signals, then stores the state and loads the page.
// The label must be non-empty, pass the event name check and be unused, since it is the key by
// which everything else finds the window.
Result<WindowState*> create_window(const WindowConfig& config) {
  if (config.label.empty() || !is_valid_event_name(config.label)) return fail("窗口标签无效: " + config.label);
  if (find_window(config.label)) return fail("窗口已存在: " + config.label);

  auto owned = std::make_unique<WindowState>();
  WindowState* state = owned.get();
  state->label = config.label;

  state->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content, kHandlerName, kBridgeWorld);
  // The message handler gets its own copy of the label, freed with the signal connection, because
  // it can outlive the WindowState.
  auto* label_copy = new std::string(config.label);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(state->content, signal.c_str(), G_CALLBACK(on_script_message), label_copy,
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
  // Injected into all frames before the page's own scripts run, so subframes have the bridge as
  // well.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new_for_world(bridge_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(state->content, script);

  // Must come before the view is built: the first call also sets shell().automation, which is read
  // just below.
  WebKitWebContext* context = web_context();
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             state->content, "is-controlled-by-automation",
                                             shell().automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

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
  const Descriptor& d = descriptor();
  // The icon is used only if the data holds exactly four bytes per pixel, so 32 by 32 needs 4096.
  // The width test rejects an empty icon, whose sizes would also match at 0.
  if (d.icon_rgba.size() == static_cast<size_t>(d.icon_width * d.icon_height * 4) && d.icon_width > 0) {
    // These bytes are not copied, so the descriptor's icon data must stay in place while the icon
    // is in use.
    g_autoptr(GBytes) pixels = g_bytes_new_static(d.icon_rgba.data(), d.icon_rgba.size());
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, d.icon_width,
                                                          d.icon_height, d.icon_width * 4);
    gtk_window_set_icon(state->window, icon);
  }
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));

  // The handlers get the raw state pointer. It does not move when ownership passes to the map, and
  // on_destroy disconnects them before it is freed.
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(state->view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(state->view, "motion-notify-event", G_CALLBACK(on_motion), state);
  g_signal_connect(state->view, "close", G_CALLBACK(on_view_close), state);
  g_signal_connect(state->window, "delete-event", G_CALLBACK(on_delete), state);
  g_signal_connect(state->window, "configure-event", G_CALLBACK(on_configure), state);
  g_signal_connect(state->window, "destroy", G_CALLBACK(on_destroy), state);

  // Stored before the load starts, so calls from the page can already find the window by its
  // label.
  shell().windows.emplace(config.label, std::move(owned));
  webkit_web_view_load_uri(state->view, absolute_url(config.url).c_str());
  // Shows only the view. The window itself is shown last and only if visible, so a hidden window
  // needs just one show later.
  gtk_widget_show_all(GTK_WIDGET(state->view));
  if (config.maximized) gtk_window_maximize(state->window);
  if (config.fullscreen) gtk_window_fullscreen(state->window);
  if (config.visible) gtk_widget_show(GTK_WIDGET(state->window));
  return state;
}

namespace {

// Describes a batch that is still running in the page. It carries the label rather than the state,
// because the window may be gone when the script completes; view is only compared, never used.
struct DeliveryBatch {
  std::string label;
  WebKitWebView* view;
  std::size_t count;
  gint64 started;
};

void send_deliveries(WindowState& state);

// Runs when the page has finished a batch: sets the size of the next one from the time taken, then
// sends what has queued up meanwhile.
void on_deliveries_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership, so the batch is freed on the early return too.
  std::unique_ptr<DeliveryBatch> batch(static_cast<DeliveryBatch*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  WindowState* state = find_window(batch->label);
  // The window may have closed, or a new one may have taken its label; in both cases the result
  // says nothing about the current view.
  if (!state || state->view != batch->view) return;
  // Grow the batch while the page keeps up, shrink it to one when a batch overruns the budget.
  const gint64 spent = std::max<gint64>(1, g_get_monotonic_time() - batch->started);
  // Scales the count to the time budget. 4 events in 2000 us give 16, which is also the limit of
  // four times the batch; 10 events in 40000 us give 2; one event in 20000 us gives 0.4, raised to
  // 1.
  const double fits = static_cast<double>(batch->count) * kDeliveryBudgetUs / static_cast<double>(spent);
  state->delivery_batch =
      std::clamp<std::size_t>(static_cast<std::size_t>(fits), 1, std::min(kMaxDeliveryBatch, batch->count * 4));
  // Must be cleared before the next call, or send_deliveries returns at once and the queue stalls.
  state->delivering = false;
  send_deliveries(*state);
}

// Sends the oldest queued events as one script. While a batch is running nothing more is sent, so
// events keep their order and a slow page is not flooded; the completion callback continues the
// queue.
void send_deliveries(WindowState& state) {
  if (state.delivering || state.deliveries.empty()) return;
  const std::size_t count = std::min(state.delivery_batch, state.deliveries.size());
  std::string script;
  for (std::size_t i = 0; i < count; ++i) {
    const WindowState::Delivery& d = state.deliveries.front();
    // ids and payload_json are inserted as they are, so they must already be valid JSON text; name
    // and origin are quoted here.
    const std::string delivery = "{\"event\":" + nlohmann::json(d.name).dump() + ",\"origin\":" +
                                 nlohmann::json(d.origin).dump() + ",\"ids\":[" + d.ids +
                                 "],\"payload\":" + d.payload_json + "}";
    // The second dump turns the JSON text into a JavaScript string literal. Each event has its own
    // try block, so one that throws does not stop those after it.
    script += "try{window.__pqDeliver(" + nlohmann::json(delivery).dump() + ")}catch(e){}\n";
    state.deliveries.pop_front();
  }
  state.delivering = true;
  auto* batch = new DeliveryBatch{state.label, state.view, count, g_get_monotonic_time()};
  webkit_web_view_evaluate_javascript(state.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, on_deliveries_done, batch);
}

}  // namespace

// Queues an event for one window, or drops it if nobody there listens. payload_json must be
// finished JSON text.
void deliver_event(WindowState& state, const std::string& name, const std::string& payload_json) {
  auto it = state.listeners.find(name);
  if (it == state.listeners.end() || it->second.empty()) return;
  std::string ids;
  // Ids 3 and 7 become "3,7". They are fixed when the event is queued, so a listener added later
  // does not receive it.
  for (long long id : it->second) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  state.deliveries.push_back({name, std::move(ids), state.listener_origin, payload_json});
  send_deliveries(state);
}

// --- app.h -----------------------------------------------------------------------------

bool window_exists(const std::string& label) {
  bool found = false;
  // The lambda writes to a local by reference, so this depends on run_on_main returning only after
  // the lambda has run. The functions below that return a result rely on the same.
  run_on_main([&] { found = find_window(label) != nullptr; });
  return found;
}

std::vector<std::string> window_labels() {
  std::vector<std::string> labels;
  run_on_main([&] {
    for (auto* w : all_windows()) labels.push_back(w->label);
  });
  return labels;
}

// Success means the window exists and the script was accepted, not that it ran without error.
Result<void> eval_in_window(const std::string& label, const std::string& script) {
  Result<void> result = fail("窗口不存在: " + label);
  run_on_main([&] {
    WindowState* state = find_window(label);
    if (!state) return;
    // Queued even when the page is loaded, so scripts run in the order they were added.
    state->pending_scripts.push_back(script);
    if (state->loaded) run_pending_scripts(*state);
    result = {};
  });
  return result;
}

Result<void> show_window(const std::string& label) {
  Result<void> result = fail("窗口不存在: " + label);
  run_on_main([&] {
    WindowState* state = find_window(label);
    if (!state) return;
    gtk_widget_show(GTK_WIDGET(state->window));
    result = {};
  });
  return result;
}

// The failure is set up front and replaced only when the window is found, so the early return
// needs no error of its own.
Result<void> focus_window(const std::string& label) {
  Result<void> result = fail("窗口不存在: " + label);
  run_on_main([&] {
    WindowState* state = find_window(label);
    if (!state) return;
    gtk_window_present_with_time(state->window, GDK_CURRENT_TIME);
    result = {};
  });
  return result;
}

const std::vector<std::string>& process_args() { return shell().args; }

// --- desktop.h -------------------------------------------------------------------------

void on_web_context(std::function<void(WebKitWebContext*)> hook) {
  WebKitWebContext* existing = nullptr;
  {
    // Before the context exists the hook is stored for web_context to run; afterwards it runs at
    // once on the main thread. The lock is released before the hook is called.
    std::lock_guard lock(shell().hooks_mutex);
    existing = shell().context;
    if (!existing) shell().context_hooks.push_back(hook);
  }
  if (existing) run_on_main([&] { hook(existing); });
}

GtkWindow* find_gtk_window(const std::string& label) {
  WindowState* state = find_window(label);
  return state ? state->window : nullptr;
}

// --- shell.h ---------------------------------------------------------------------------

void set_process_args(int argc, char** argv) {
  // Copies the strings, so argv need not outlive the call.
  shell().args.assign(argv, argv + argc);
}

// path must match the request path exactly, with its leading slash. Adding a path again replaces
// the earlier route.
void add_page_route(std::string path, std::string content_type, std::function<std::string()> body) {
  std::lock_guard lock(shell().routes_mutex);
  shell().routes[std::move(path)] = Route{std::move(content_type), std::move(body)};
}

// Only prepares GTK. It fails when no display can be opened, and must succeed before windows are
// created.
Result<void> build_app() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("无法初始化 GTK: 没有可用的图形显示");
  shell().built = true;
  return {};
}

// Returns the process exit status: 101 when GTK or a described window cannot be created, 1 when
// setup fails, otherwise the requested status or 0.
int run_app(const RunHooks& hooks) {
  if (!shell().built) {
    if (auto built = build_app(); !built) {
      std::fprintf(stderr, "%s\n", built.error().c_str());
      return 101;
    }
  }
  // The commands and the event sink are in place before the first window, because its page may
  // call them as soon as it loads.
  register_window_services();
  set_window_sink([](const std::string& name, const std::string& payload) -> Result<void> {
    // Events can be raised on any thread, so name and payload are copied and the work is posted.
    // Success means queued; windows without a listener drop the event in deliver_event.
    post_to_main([name, payload] {
      for (auto* state : all_windows()) deliver_event(*state, name, payload);
    });
    return {};
  });
  set_loop_running(true);
  for (const auto& config : descriptor().windows) {
    if (auto made = create_window(config); !made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      return 101;
    }
  }
  // Runs after the described windows exist, so setup can find them, and before the loop starts.
  if (hooks.setup) {
    if (auto setup = hooks.setup(); !setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
      std::fflush(stderr);
      set_loop_running(false);
      return 1;
    }
  }
  if (hooks.on_run_event) hooks.on_run_event(RunEvent::Ready);
  // A negative status means that no exit was requested. The loop is skipped if setup or the Ready
  // hook already asked to exit, or if no window is open to end it by closing.
  if (!shell().windows.empty() && requested_exit_status() < 0) gtk_main();
  set_loop_running(false);
  if (hooks.on_run_event) {
    hooks.on_run_event(RunEvent::ExitRequested);
    hooks.on_run_event(RunEvent::Exit);
  }
  int status = requested_exit_status();
  return status < 0 ? 0 : status;
}

}  // namespace pq::platform
