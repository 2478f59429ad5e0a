/*
 * Reads a message of calls into a Batch and gathers the answers into one JSON array. The array is
 * built as text while answers arrive, and stays unclosed until take; empty text means nothing is
 * waiting.
 */
#include "platform/webview/bridge_batch.h"

#include <utility>

namespace pq::platform {

Result<Batch> read_batch(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which fails the object check
  // below.
  auto message = nlohmann::json::parse(text, nullptr, false);
  const auto invalid = [] { return fail("无效的桥接消息"); };
  if (!message.is_object()) return invalid();
  auto token = message.find("token");
  auto origin = message.find("origin");
  auto calls = message.find("calls");
  if (token == message.end() || !token->is_string() || origin == message.end() || !origin->is_string() ||
      calls == message.end() || !calls->is_array()) {
    return invalid();
  }
  Batch batch;
  batch.token = token->get<std::string>();
  batch.origin = origin->get<std::string>();
  batch.calls.reserve(calls->size());
  for (auto& call : *calls) {
    // One malformed call rejects the whole message, so no part of a batch is run.
    if (!call.is_object()) return invalid();
    auto seq = call.find("seq");
    auto command = call.find("cmd");
    if (seq == call.end() || !seq->is_number_integer() || command == call.end() || !command->is_string()) {
      return invalid();
    }
    auto args = call.find("args");
    batch.calls.push_back({seq->get<long long>(), command->get<std::string>(),
                           args == call.end() ? nlohmann::json::object() : std::move(*args)});
  }
  return batch;
}

void PendingAnswers::add(const std::string& token, long long seq, const std::string& envelope) {
  // The first answer after a take resets the token and the mixed flag, which take leaves stale.
  if (text_.empty()) {
    token_ = token;
    mixed_ = false;
  } else if (token != token_) {
    mixed_ = true;
  }
  // Answers 1 and 2 for token "t" build [["t",1,E1],["t",2,E2], where E1 and E2 are the envelopes,
  // inserted as they are and so already valid JSON. take adds the last bracket.
  text_ += text_.empty() ? "[[" : ",[";
  text_ += nlohmann::json(token).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text_ += ',';
  text_ += std::to_string(seq);
  text_ += ',';
  text_ += envelope;
  text_ += ']';
}

std::string PendingAnswers::take() {
  if (text_.empty()) return "[]";
  text_ += ']';
  return std::exchange(text_, {});
}

}  // namespace pq::platform
