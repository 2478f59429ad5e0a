// The window, webview and event services of the bridge.
#include <gtk/gtk.h>

#include <atomic>

#include "platform/common/args.h"
#include "platform/webview/bridge.h"
#include "platform/webview/events.h"
#include "platform/webview/main_queue.h"
#include "platform/webview/window.h"
#include "platform/webview/window_services.h"

namespace pq::platform {
namespace {

using nlohmann::json;

// A string "label" argument overrides the calling window; a label of another type is ignored. A
// call from "main" with {"label":"settings"} acts on "settings", and without the argument on
// "main".
Result<WindowState*> target(const CallContext& context, const json& args) {
  std::string label = context.window;
  if (args.contains("label") && args["label"].is_string()) label = args["label"].get<std::string>();
  WindowState* state = find_window(label);
  if (!state) return fail("窗口不存在: " + label);
  return state;
}

using WindowAction = std::function<Result<json>(WindowState&)>;

// Wraps an action with the window lookup, so the action can count on a live window and need not
// reply itself. "minimize" is registered as "plugin:window|minimize".
void window_command(const std::string& name, WindowAction action) {
  register_service_command("plugin:window|" + name,
                           [action](const CallContext& context, const json& args, Reply reply) {
                             auto state = target(context, args);
                             if (!state) {
                               reply(fail(state.error()));
                               return;
                             }
                             reply(action(*state.value()));
                           });
}

// Restoring works even on a window that cannot be resized, but maximizing needs a resizable one.
// Otherwise nothing changes and the answer is still null.
Result<json> toggle_maximize(WindowState& w) {
  if (gtk_window_is_maximized(w.window)) {
    gtk_window_unmaximize(w.window);
  } else if (gtk_window_get_resizable(w.window)) {
    gtk_window_maximize(w.window);
  }
  return json(nullptr);
}

// Replays the press saved by on_button_press, because GTK needs the button, position and time of a
// real press to begin a move. A double click leaves a GDK_2BUTTON_PRESS event there, which is
// refused.
Result<json> start_dragging(WindowState& w) {
  if (!w.last_press || w.last_press->type != GDK_BUTTON_PRESS) return fail("拖动窗口失败: 没有可用的指针按下事件");
  const GdkEventButton& press = w.last_press->button;
  gtk_window_begin_move_drag(w.window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return json(nullptr);
}

// A value of the wrong type counts as missing: {"title": 5} yields the fallback, not "5" or an
// error.
std::string text_arg(const json& args, const char* key, const std::string& fallback = "") {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Integers pass is_number too, so 800 and 800.5 are both taken.
double number_arg(const json& args, const char* key, double fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_number() ? it->get<double>() : fallback;
}

// Only JSON booleans count; 1 or "true" gives the fallback.
bool bool_arg(const json& args, const char* key, bool fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Accepts the settings either nested under "options" or directly in the arguments. The null answer
// only means the request was taken; success or failure arrives later as an event.
void create_webview_window(const CallContext&, const json& raw, Reply reply) {
  const json& args = raw.contains("options") && raw["options"].is_object() ? raw["options"] : raw;
  WindowConfig config;
  config.label = text_arg(args, "label");
  config.url = text_arg(args, "url", "index.html");
  config.title = text_arg(args, "title", config.label);
  config.width = number_arg(args, "width", 800);
  config.height = number_arg(args, "height", 600);
  config.resizable = bool_arg(args, "resizable", true);
  config.decorations = bool_arg(args, "decorations", true);
  config.center = bool_arg(args, "center", false);
  config.visible = bool_arg(args, "visible", true);
  config.focus = bool_arg(args, "focus", true);
  reply(json(nullptr));
  // Reported after the answer, as an event, like a window made by the desktop.
  post_to_main([config] {
    // Works on a captured copy of config, since the call that filled it has returned by now.
    auto made = create_window(config);
    if (made) {
      (void)emit("webview://created", json{{"label", config.label}});
    } else {
      (void)emit("webview://error", json{{"label", config.label}, {"error", made.error()}});
    }
  });
}

// Registers a page callback under an event name. The page chooses the handler number, and the same
// number comes back as the id to pass as "eventId" when unlistening.
void event_listen(const CallContext& context, const json& args, Reply reply) {
  const std::string name = text_arg(args, "event");
  // The empty name is tested separately, so its refusal does not depend on how is_valid_event_name
  // treats it.
  if (!is_valid_event_name(name) || name.empty()) {
    reply(fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + name));
    return;
  }
  if (!context.top_frame) {
    reply(fail("事件只能在窗口的顶层页面监听"));
    return;
  }
  auto handler = Args("listen", args).integer("handler");
  if (!handler) {
    reply(fail(handler.error()));
    return;
  }
  WindowState* state = find_window(context.window);
  if (!state) {
    reply(fail("窗口不存在: " + context.window));
    return;
  }
  // A window keeps listeners for one origin at a time. When another origin registers, the old ids
  // are dropped, so they are not mixed with ids from the new page.
  if (state->events.listener_origin != context.origin) {
    state->events.listeners.clear();
    state->events.listener_origin = context.origin;
  }
  const long long id = handler.value();
  state->events.listeners[name].insert(id);
  reply(json(id));
}

// Removes an id only when the caller's origin owns the current listeners. It answers null in every
// case, so removing an unknown or already removed id is no error.
void event_unlisten(const CallContext& context, const json& args, Reply reply) {
  const std::string name = text_arg(args, "event");
  WindowState* state = find_window(context.window);
  auto id = args.find("eventId");
  if (state && id != args.end() && id->is_number_integer() && state->events.listener_origin == context.origin) {
    auto it = state->events.listeners.find(name);
    if (it != state->events.listeners.end()) {
      it->second.erase(id->get<long long>());
      // Dropping the emptied entry keeps names without listeners from piling up in the map.
      if (it->second.empty()) state->events.listeners.erase(it);
    }
  }
  reply(json(nullptr));
}

// A missing payload is sent as null. The name is not checked here; an error from emit is passed
// back to the caller.
void event_emit(const CallContext&, const json& args, Reply reply) {
  auto emitted = emit(text_arg(args, "event"), args.contains("payload") ? args["payload"] : json(nullptr));
  if (!emitted) {
    reply(fail(emitted.error()));
    return;
  }
  reply(json(nullptr));
}

}  // namespace

void register_window_services() {
  static std::atomic<bool> done{false};
  // exchange returns the old value, so just the first caller gets past this line. A second thread
  // returns at once, possibly before the first has finished registering.
  if (done.exchange(true)) return;
  // Adapts GTK functions that take only the window and return nothing into actions that answer
  // null.
  auto null_after = [](void (*fn)(GtkWindow*)) {
    return [fn](WindowState& w) -> Result<json> {
      fn(w.window);
      return json(nullptr);
    };
  };
  window_command("minimize", null_after(gtk_window_iconify));
  window_command("maximize", null_after(gtk_window_maximize));
  window_command("unmaximize", null_after(gtk_window_unmaximize));
  // Goes through the delete-event like a close by the user, so on_delete can keep the window open
  // when the page listens for close requests.
  window_command("close", null_after(gtk_window_close));
  window_command("show", [](WindowState& w) -> Result<json> {
    gtk_widget_show(GTK_WIDGET(w.window));
    return json(nullptr);
  });
  window_command("hide", [](WindowState& w) -> Result<json> {
    gtk_widget_hide(GTK_WIDGET(w.window));
    return json(nullptr);
  });
  window_command("set_focus", [](WindowState& w) -> Result<json> {
    // The command carries no input event, so there is no real timestamp to pass.
    gtk_window_present_with_time(w.window, GDK_CURRENT_TIME);
    return json(nullptr);
  });
  // GTK returns gboolean, which is an int; the comparison makes the JSON answer true or false
  // instead of 1 or 0.
  window_command("is_maximized",
                 [](WindowState& w) -> Result<json> { return json(gtk_window_is_maximized(w.window) != 0); });
  window_command("is_decorated",
                 [](WindowState& w) -> Result<json> { return json(gtk_window_get_decorated(w.window) != 0); });
  window_command("is_resizable",
                 [](WindowState& w) -> Result<json> { return json(gtk_window_get_resizable(w.window) != 0); });
  window_command("is_visible", [](WindowState& w) -> Result<json> {
    return json(gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0);
  });
  window_command("title", [](WindowState& w) -> Result<json> {
    // GTK returns null for a window without a title, and a JSON string cannot be built from a null
    // pointer.
    const char* title = gtk_window_get_title(w.window);
    return json(title ? title : "");
  });
  window_command("internal_toggle_maximize", toggle_maximize);
  window_command("start_dragging", start_dragging);
  register_service_command("plugin:window|get_all_windows", [](const CallContext&, const json&, Reply reply) {
    json labels = json::array();
    for (auto* w : all_windows()) labels.push_back(w->label);
    reply(labels);
  });
  register_service_command("plugin:webview|create_webview_window", create_webview_window);
  register_service_command("plugin:webview|set_accelerated_compositing",
                           [](const CallContext& context, const json& args, Reply reply) {
                             auto state = target(context, args);
                             // Both checks run before either is reported, so an unknown window
                             // takes precedence over a bad "enabled" value.
                             auto enabled = Args("set_accelerated_compositing", args).boolean("enabled");
                             if (!state) {
                               reply(fail(state.error()));
                             } else if (!enabled) {
                               reply(fail(enabled.error()));
                             } else {
                               set_accelerated_compositing(*state.value(), enabled.value());
                               reply(json(nullptr));
                             }
                           });
  register_service_command(
      "plugin:webview|is_accelerated_compositing", [](const CallContext& context, const json& args, Reply reply) {
        auto state = target(context, args);
        // Both branches are wrapped in Result<json> because the conditional needs one common type.
        reply(state ? Result<json>(json(accelerated_compositing(*state.value()))) : Result<json>(fail(state.error())));
      });
  register_service_command("plugin:event|listen", event_listen);
  register_service_command("plugin:event|unlisten", event_unlisten);
  register_service_command("plugin:event|emit", event_emit);
  // Sends no reply, unlike the other commands. A missing or non-integer code exits with 0.
  register_service_command("plugin:process|exit", [](const CallContext&, const json& args, Reply) {
    request_exit(args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0);
  });
}

}  // namespace pq::platform
