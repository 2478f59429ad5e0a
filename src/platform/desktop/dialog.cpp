/*
 * Shows message, question and confirmation dialogs for the web side. The three commands share
 * show_dialog and differ only in their button set, which also decides the reply: null for a
 * message, true or false for the other two. The reply travels with the dialog and is sent when the
 * user responds.
 */
#include "platform/desktop/dialog.h"

#include <gtk/gtk.h>

#include "platform/webview/bridge.h"
#include "platform/webview/window.h"

namespace pq::platform {
namespace {

using nlohmann::json;

enum class Buttons { Ok, YesNo, OkCancel };

// A missing or non-string field reads as empty. The contains test has to come first, because
// indexing a const object with an absent key is undefined.
std::string text_field(const json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return "";
}

// An unknown or missing kind falls back to the information style.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Carries the reply from show_dialog, which returns at once, to the response handler, which takes
// ownership.
struct Open {
  Reply reply;
  Buttons buttons;
};

// Runs on the main thread (service commands do); the dialog stays modal to its window
// and the call is answered from its response, without a nested loop.
void show_dialog(const CallContext& context, const json& args, Buttons buttons, Reply reply) {
  GtkWindow* parent = find_gtk_window(context.window);
  const std::string message = text_field(args, "message");
  const GtkButtonsType type = buttons == Buttons::Ok      ? GTK_BUTTONS_OK
                              : buttons == Buttons::YesNo ? GTK_BUTTONS_YES_NO
                                                          : GTK_BUTTONS_OK_CANCEL;
  // The message is passed as an argument to "%s", so a text such as "50% done" is shown literally
  // and not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             message_type(text_field(args, "kind")), type, "%s", message.c_str());
  const std::string title = text_field(args, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* open = new Open{std::move(reply), buttons};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     // Frees the state when the handler ends. Destroying the dialog below keeps a
                     // second response from reaching the freed pointer.
                     std::unique_ptr<Open> open(static_cast<Open*>(data));
                     if (open->buttons == Buttons::Ok) {
                       open->reply(json(nullptr));
                     } else {
                       // Closing the dialog through the window manager gives a different response
                       // code, so it counts as false, like No or Cancel.
                       open->reply(json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
                     }
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   open);
  gtk_widget_show(dialog);
}

}  // namespace

void register_dialog_service() {
  register_service_command("plugin:dialog|message", [](const CallContext& c, const json& a, Reply r) {
    show_dialog(c, a, Buttons::Ok, std::move(r));
  });
  register_service_command("plugin:dialog|ask", [](const CallContext& c, const json& a, Reply r) {
    show_dialog(c, a, Buttons::YesNo, std::move(r));
  });
  register_service_command("plugin:dialog|confirm", [](const CallContext& c, const json& a, Reply r) {
    show_dialog(c, a, Buttons::OkCancel, std::move(r));
  });
}

}  // namespace pq::platform
