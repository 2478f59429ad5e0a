/*
 * Checks both halves of a batched exchange with a page: read_batch() turns one message text into a
 * token, an origin and a list of calls, and PendingAnswers gathers finished answers until take()
 * hands them over as one JSON text. The token joins the halves, since an answer is filed under the
 * token and number of the call it settles. A malformed message must come back as a failed result
 * with a fixed text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/webview/bridge_batch.h"

namespace {

using nlohmann::json;
using pq::platform::PendingAnswers;
using pq::platform::read_batch;

TEST(BridgeBatch, ReadsTheCallsInTheirOrder) {
  auto batch = read_batch(R"({"token": "t1", "origin": "pq://localhost", "calls": [
      {"seq": 2, "cmd": "get_env", "args": {"key": "A"}},
      {"seq": 1, "cmd": "plugin:window|title"},
      {"seq": 3, "cmd": "set_env", "args": null}]})");
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(batch->token, "t1");
  EXPECT_EQ(batch->origin, "pq://localhost");
  ASSERT_EQ(batch->calls.size(), 3u);
  // Seq 2 stands before seq 1 in the message and stays first: the list is not sorted by seq.
  EXPECT_EQ(batch->calls[0].seq, 2);
  EXPECT_EQ(batch->calls[0].command, "get_env");
  EXPECT_EQ(batch->calls[0].args, json({{"key", "A"}}));
  // This call has no args key at all, which reads as an empty object.
  EXPECT_EQ(batch->calls[1].args, json::object());
  // Null is the routing rules' to read, as it was for a single call.
  EXPECT_TRUE(batch->calls[2].args.is_null());
  EXPECT_TRUE(read_batch(R"({"token": "t", "origin": "null", "calls": []})").ok());
}

TEST(BridgeBatch, RefusesAnyMessageNotOfTheBatchShape) {
  // One bad call refuses the whole message: in the last entry the good first call is not kept. A
  // fractional seq such as 1.5 is refused too.
  for (const char* text : {
           "",
           "{",
           R"("text")",
           R"([{"seq": 1, "cmd": "a"}])",
           R"({"origin": "pq://localhost", "calls": []})",
           R"({"token": 5, "origin": "pq://localhost", "calls": []})",
           R"({"token": "t", "calls": []})",
           R"({"token": "t", "origin": "pq://localhost", "calls": {}})",
           R"({"token": "t", "origin": "pq://localhost", "calls": [5]})",
           R"({"token": "t", "origin": "pq://localhost", "calls": [{"cmd": "a"}]})",
           R"({"token": "t", "origin": "pq://localhost", "calls": [{"seq": 1.5, "cmd": "a"}]})",
           R"({"token": "t", "origin": "pq://localhost", "calls": [{"seq": 1, "cmd": 7}]})",
           R"({"token": "t", "origin": "pq://localhost", "calls": [{"seq": 1, "cmd": "a"}, {"seq": 2}]})",
       }) {
    auto batch = read_batch(text);
    ASSERT_FALSE(batch.ok()) << text;
    EXPECT_EQ(batch.error(), "无效的桥接消息") << text;
  }
}

TEST(BridgeBatch, PendingAnswersKeepTheirOrderAndKnowWhichDocumentsTheyAreFor) {
  PendingAnswers answers;
  // With nothing waiting the result is false, not vacuously true.
  EXPECT_FALSE(answers.all_for("t1"));
  answers.add("t1", 3, R"({"ok":true,"value":[1,"二"]})");
  EXPECT_TRUE(answers.all_for("t1"));
  EXPECT_FALSE(answers.all_for("t2"));
  // A reload's answers may wait beside the earlier document's: no single reply can carry them.
  answers.add("t\"2", 1, R"({"ok":false,"error":"出错了"})");
  EXPECT_FALSE(answers.all_for("t1"));
  // The envelopes go in as JSON values, not as quoted strings, and the quote inside the second
  // token has to be escaped. Parsing both sides keeps spacing out of the comparison.
  EXPECT_EQ(
      json::parse(answers.take()),
      json::parse(R"([["t1", 3, {"ok": true, "value": [1, "二"]}], ["t\"2", 1, {"ok": false, "error": "出错了"}]])"));
  EXPECT_TRUE(answers.empty());
  answers.add("t\"2", 2, R"({"ok":true,"value":null})");
  EXPECT_TRUE(answers.all_for("t\"2"));
  EXPECT_EQ(json::parse(answers.take()), json::parse(R"([["t\"2", 2, {"ok": true, "value": null}]])"));
}

}  // namespace
