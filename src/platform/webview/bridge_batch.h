// The top frame's calls travel in batches: one message carries the calls of one page task,
// and one evaluation carries every answer that is ready. Apart from WebKit, to be exercised
// directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::platform {

struct BatchCall {
  long long seq = 0;  // the bridge script's number of the call, unique per document
  std::string command;
  nlohmann::json args;
};

// {token, origin, calls: [{seq, cmd, args}]} as the bridge script sends it.
struct Batch {
  std::string token;  // made by the bridge script once per document
  std::string origin;
  std::vector<BatchCall> calls;
};

// The batch, or "无效的桥接消息" when any part of it is not of that shape.
Result<Batch> read_batch(std::string_view text);

// One window's answers waiting for its next evaluation, in the order they came.
class PendingAnswers {
 public:
  // The envelope is reply_envelope's text.
  void add(const std::string& token, long long seq, const std::string& envelope);
  bool empty() const { return text_.empty(); }
  // Whether every waiting answer is meant for the document of this token.
  bool all_for(const std::string& token) const { return !empty() && !mixed_ && token_ == token; }
  // [[token, seq, envelope], ...]: what the bridge script's __pqAnswer takes. Leaves none.
  std::string take();

 private:
  std::string text_;
  std::string token_;
  bool mixed_ = false;
};

}  // namespace pq::platform
