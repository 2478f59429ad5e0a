/*
 * Carries page calls from WebKit to the router and their answers back to the page. attach_bridge
 * prepares a content manager: it registers the handler, ties the window's label to its signal and
 * adds the script that posts the messages. Each message is checked, given a call context and
 * either routed at once or held until release_held_calls runs. The answer returns as envelope text
 * through the main queue.
 */
#include "platform/bridge_channel.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/bridge_router.h"
#include "platform/bridge_script.h"
#include "platform/descriptor.h"
#include "platform/main_queue.h"

namespace pq::platform {
namespace {

// The injected script looks the handler up as messageHandlers.pq, so the two names must change
// together.
constexpr const char* kHandlerName = "pq";

struct Held {
  bool ready = false;
  std::vector<std::function<void()>> calls;
};

Held& held() {
  static Held instance;
  return instance;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  JSCContext* js = jsc_value_get_context(value);
  // The answer may come after this handler has returned, so both objects are kept alive until the
  // posted task gives the references back.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto answer = make_reply([js, reply](Result<nlohmann::json> result) {
    std::string text = reply_envelope(result);
    post_to_main([js, reply, text = std::move(text)] {
      g_autoptr(JSCValue) answer_value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, answer_value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });

  g_autofree char* json_text = jsc_value_to_json(value, 0);
  auto message = nlohmann::json::parse(json_text ? json_text : "", nullptr, false);
  // Text that fails to parse yields a discarded value, which is no object; a missing key yields
  // null, which is no string.
  if (!message.is_object() || !message.value("cmd", nlohmann::json()).is_string() ||
      !message.value("origin", nlohmann::json()).is_string()) {
    answer(fail("无效的桥接消息"));
    return TRUE;
  }
  CallContext context;
  context.window = *label;
  context.origin = message["origin"].get<std::string>();
  context.embedded = context.origin == descriptor().page_origin();
  context.top_frame = message.value("top", false) == true;
  auto args = message.find("args");
  std::string command = message["cmd"].get<std::string>();
  nlohmann::json arguments = args == message.end() ? nlohmann::json::object() : std::move(*args);
  if (!held().ready) {
    held().calls.push_back([context, command = std::move(command), arguments = std::move(arguments), answer]() mutable {
      route_call(context, command, std::move(arguments), answer);
    });
    return TRUE;
  }
  route_call(context, command, std::move(arguments), answer);
  return TRUE;
}

}  // namespace

void attach_bridge(WebKitUserContentManager* content, const std::string& window_label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kBridgeWorld);
  // The label copy lives as long as the manager's signal.
  auto* label_copy = new std::string(window_label);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_script_message), label_copy,
      [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new_for_world(bridge_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

void release_held_calls() {
  // Raised first and the list taken out whole, so a message arriving while these calls run is
  // routed at once and never added to the list being walked.
  held().ready = true;
  for (auto& call : std::exchange(held().calls, {})) call();
}

}  // namespace pq::platform
