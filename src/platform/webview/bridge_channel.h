// The page's end of the bridge in one web view: the script message handler with reply
// and the script injected into the bridge's isolated world of every frame.
#pragma once

#include <string>
#include <utility>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace pq::platform {

struct WindowState;

// The isolated world the bridge script runs in; event deliveries are evaluated there too.
inline constexpr const char* kBridgeWorld = "pq-bridge";

// Routes every message the window's frames post to the bridge, tagged with the label.
void attach_bridge(WebKitUserContentManager* content, const std::string& window_label);

// A script message's reply, held until it is answered. Dropped unanswered, it answers null.
class MessageReply {
 public:
  MessageReply() = default;
  explicit MessageReply(WebKitScriptMessageReply* reply);
  MessageReply(MessageReply&& other) noexcept;
  MessageReply& operator=(MessageReply&& other) noexcept;
  ~MessageReply();

  bool held() const { return reply_ != nullptr; }
  // Answers with the text; afterwards it holds nothing.
  void send(const std::string& text);

 private:
  void finish(JSCValue* value);

  WebKitScriptMessageReply* reply_ = nullptr;
};

// The reply of the top frame's latest batch message, held so that it carries the first
// answers to that document back instead of an evaluation. Dropped, it answers null.
class BatchReply {
 public:
  BatchReply() = default;
  BatchReply(MessageReply reply, std::string token) : reply_(std::move(reply)), token_(std::move(token)) {}

  const std::string* token() const { return reply_.held() ? &token_ : nullptr; }
  void send(const std::string& text) { reply_.send(text); }

 private:
  MessageReply reply_;
  std::string token_;
};

// Hands the answers waiting for the window's top frame to its bridge script at once.
// Event deliveries send them first, so an answer given before an event reaches the page first.
void send_waiting_answers(WindowState& state);

// Page calls that arrive while setup still runs (its desktop tools let the page load
// meanwhile) wait for the ready event, as if the loop had not started yet; the run loop
// routes them, and every later call at once, from here on. Main thread only.
void release_held_calls();

}  // namespace pq::platform
