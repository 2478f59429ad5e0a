/*
 * Turns the page's notification commands into Notify calls on the session bus. The notify handler
 * picks title and body out of the arguments, send_notification starts the call without waiting for
 * its answer, and the completion callback hands the outcome through done to the page's reply. The
 * two permission commands grant at once.
 */
#include "platform/desktop/notification.h"

#include <gio/gio.h>

#include "platform/webview/bridge.h"

namespace pq::platform {
namespace {

using nlohmann::json;

// Carries done through the C callback's data pointer. The callback takes ownership and frees it
// after done has run.
struct Pending {
  std::function<void(Result<void>)> done;
};

// A missing field or one of another type becomes empty text and does not stop the notification.
std::string text_field(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return "";
}

}  // namespace

void send_notification(const std::string& app_name, const std::string& title, const std::string& body,
                       std::function<void(Result<void>)> done) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // The connection is made synchronously, so on this failure done runs before the function
    // returns.
    done(fail(std::string("发送通知失败: ") + error->message));
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The 0 means that no earlier notification is replaced, and the last -1 leaves the display time
  // to the server. g_variant_new consumes both builders, so they need no clearing.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          pending->done(fail(std::string("发送通知失败: ") + error->message));
        } else {
          pending->done({});
        }
      },
      new Pending{std::move(done)});
}

void register_notification_service(std::string app_name) {
  register_service_command("plugin:notification|is_permission_granted",
                           [](const CallContext&, const json&, Reply reply) { reply(json(true)); });
  register_service_command("plugin:notification|request_permission",
                           [](const CallContext&, const json&, Reply reply) { reply(json("granted")); });
  register_service_command("plugin:notification|notify", [app_name](const CallContext&, const json& args, Reply reply) {
    // The page's standard notification object sends its fields wrapped in `options`.
    const json& fields = args.is_object() && args.contains("options") ? args["options"] : args;
    // reply is captured by value because the answer arrives after this handler has returned.
    send_notification(app_name, text_field(fields, "title"), text_field(fields, "body"), [reply](Result<void> sent) {
      reply(sent ? Result<json>(json(nullptr)) : Result<json>(fail(sent.error())));
    });
  });
}

}  // namespace pq::platform
