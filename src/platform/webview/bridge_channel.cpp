#include "platform/webview/bridge_channel.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/webview/bridge_batch.h"
#include "platform/webview/bridge_router.h"
#include "platform/webview/bridge_script.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/main_queue.h"
#include "platform/webview/window.h"

namespace pq::platform {
namespace {

constexpr const char* kHandlerName = "pq";
// Evaluated in the bridge's world of the top frame; a document without the bridge script
// (one that is just being replaced) has asked nothing.
constexpr const char* kAnswerCall = "const answer = window.__pqAnswer; if (answer) answer(answers);";
// The answers of one message wait this long at most for the rest of its answers, so that a
// round of calls comes back in one run rather than in one per turn of the main loop that its
// workers' answers happen to fall in; a slow call holds the others back no longer.
constexpr guint kGatherMs = 4;

// Answers are made in a context of our own that lives as long as the process. A message's own
// context belongs to the engine, which lets it go once no message has come for a while: a
// reply held past that (a query that waits for its timeout) would release it last, and its
// engine instance would be torn down inside our call, which crashes the program.
JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

struct Held {
  bool ready = false;
  std::vector<std::function<void()>> calls;
};

Held& held() {
  static Held instance;
  return instance;
}

void route_or_hold(const CallContext& context, std::string command, nlohmann::json arguments, Reply answer) {
  if (!held().ready) {
    held().calls.push_back(
        [context, command = std::move(command), arguments = std::move(arguments),
         answer = std::move(answer)]() mutable { route_call(context, command, std::move(arguments), answer); });
    return;
  }
  route_call(context, command, std::move(arguments), answer);
}

gboolean send_gathered_answers(gpointer data) {
  if (WindowState* state = find_window(*static_cast<const std::string*>(data))) {
    state->answers_deadline = 0;
    send_waiting_answers(*state);
  }
  return G_SOURCE_REMOVE;
}

// `unanswered` counts the calls of the answer's message not answered yet.
void queue_answer(const std::string& label, const std::string& token, long long seq, const std::string& envelope,
                  size_t& unanswered) {
  --unanswered;
  WindowState* state = find_window(label);
  if (!state) return;
  state->answers.add(token, seq, envelope);
  if (state->answers_posted) return;
  if (unanswered > 0) {
    if (state->answers_deadline == 0) {
      state->answers_deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, kGatherMs, send_gathered_answers,
                                                   new std::string(label),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); });
    }
    return;
  }
  // Behind whatever the main queue holds now: answers that come meanwhile go in the same evaluation.
  state->answers_posted = true;
  post_to_main([label] {
    if (WindowState* state = find_window(label)) send_waiting_answers(*state);
  });
}

// A frame other than the top one: one message per call, answered by the message's reply.
void receive_call(JSCValue* value, WebKitScriptMessageReply* reply, const std::string& label) {
  auto held = std::make_shared<MessageReply>(reply);
  auto answer = make_reply([held](Result<nlohmann::json> result) {
    std::string text = reply_envelope(result);
    post_to_main([held, text = std::move(text)] { held->send(text); });
  });

  g_autofree char* json_text = jsc_value_to_json(value, 0);
  auto message = nlohmann::json::parse(json_text ? json_text : "", nullptr, false);
  if (!message.is_object() || !message.value("cmd", nlohmann::json()).is_string() ||
      !message.value("origin", nlohmann::json()).is_string()) {
    answer(fail("无效的桥接消息"));
    return;
  }
  CallContext context;
  context.window = label;
  context.origin = message["origin"].get<std::string>();
  context.embedded = context.origin == descriptor().page_origin();
  context.top_frame = message.value("top", false) == true;
  auto args = message.find("args");
  std::string command = message["cmd"].get<std::string>();
  nlohmann::json arguments = args == message.end() ? nlohmann::json::object() : std::move(*args);
  route_or_hold(context, std::move(command), std::move(arguments), std::move(answer));
}

// The top frame: the calls of one page task in one message. Its reply is the first answers
// to them (or to the document's earlier calls), null, or the error every call of the batch is
// answered with when the message cannot be read.
void receive_batch(JSCValue* value, WebKitScriptMessageReply* reply, const std::string& label) {
  MessageReply held(reply);
  g_autofree char* text = jsc_value_to_string(value);
  auto batch = read_batch(text ? text : "");
  if (!batch) {
    held.send(reply_envelope(fail(batch.error())));
    return;
  }
  // Without its window the reply answers null when it is dropped here.
  if (WindowState* state = find_window(label)) state->batch_reply = BatchReply(std::move(held), batch->token);

  CallContext context;
  context.window = label;
  context.origin = std::move(batch->origin);
  context.embedded = context.origin == descriptor().page_origin();
  context.top_frame = true;
  auto token = std::make_shared<const std::string>(std::move(batch->token));
  // Read and written on the main thread only, where the answers are queued.
  auto unanswered = std::make_shared<size_t>(batch->calls.size());
  for (auto& call : batch->calls) {
    auto answer = make_reply([label, token, unanswered, seq = call.seq](Result<nlohmann::json> result) {
      std::string envelope = reply_envelope(result);
      post_to_main([label, token, unanswered, seq, envelope = std::move(envelope)] {
        queue_answer(label, *token, seq, envelope, *unanswered);
      });
    });
    route_or_hold(context, std::move(call.command), std::move(call.args), std::move(answer));
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto& label = *static_cast<std::string*>(data);
  if (jsc_value_is_string(value)) {
    receive_batch(value, reply, label);
  } else {
    receive_call(value, reply, label);
  }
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

MessageReply::MessageReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

MessageReply::MessageReply(MessageReply&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}

MessageReply& MessageReply::operator=(MessageReply&& other) noexcept {
  if (this != &other) {
    if (reply_) finish(jsc_value_new_null(reply_context()));
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

MessageReply::~MessageReply() {
  if (reply_) finish(jsc_value_new_null(reply_context()));
}

void MessageReply::send(const std::string& text) {
  if (reply_) finish(jsc_value_new_string(reply_context(), text.c_str()));
}

// Answers with the value, which it takes, and lets go of the reply.
void MessageReply::finish(JSCValue* value) {
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void send_waiting_answers(WindowState& state) {
  state.answers_posted = false;
  if (state.answers_deadline != 0) g_source_remove(std::exchange(state.answers_deadline, 0));
  if (state.answers.empty()) return;
  const std::string* token = state.batch_reply.token();
  const bool by_reply = token && state.answers.all_for(*token);
  const std::string answers = state.answers.take();
  if (by_reply) {
    state.batch_reply.send(answers);
    return;
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "answers", g_variant_new_string(answers.c_str()));
  g_autoptr(GVariant) arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(state.view, kAnswerCall, -1, arguments, kBridgeWorld, nullptr, nullptr,
                                                 nullptr, nullptr);
}

void release_held_calls() {
  held().ready = true;
  for (auto& call : std::exchange(held().calls, {})) call();
}

}  // namespace pq::platform
