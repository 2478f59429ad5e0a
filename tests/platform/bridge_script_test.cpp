// The bridge script run in a JavaScriptCore context of its own per document, with the few
// parts of a frame it touches made up: the document's events, the message handler (whose
// messages the test answers), the frame's origin and whether it is the top frame.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/webview/bridge_batch.h"
#include "platform/webview/bridge_router.h"
#include "platform/webview/bridge_script.h"

namespace {

using nlohmann::json;

// isTop and origin are constants that Document puts ahead of this text. dispatchEvent() runs its
// listeners before it returns, as a real page does. Each promise from postMessage() stays open in
// posted until a test resolves or rejects it, so a test decides when and in what order the native
// side replies.
constexpr const char* kFrame = R"js(
globalThis.window = globalThis;
globalThis.top = isTop ? globalThis : {};
globalThis.location = {origin};
globalThis.crypto = {getRandomValues: (a) => { for (let i = 0; i < a.length; i++) a[i] = Math.random() * 2 ** 32; return a; }};
const listeners = {};
globalThis.document = {
  addEventListener: (name, f) => { (listeners[name] = listeners[name] || []).push(f); },
  dispatchEvent: (e) => { for (const f of listeners[e.type] || []) f(e); return true; },
};
globalThis.CustomEvent = class { constructor(type, init) { this.type = type; this.detail = init.detail; } };
// Every message the script posts, with the functions that settle its promise.
globalThis.posted = [];
globalThis.webkit = {messageHandlers: {pq: {postMessage: (message) =>
  new Promise((resolve, reject) => posted.push({message, resolve, reject}))}}};
globalThis.replies = [];
globalThis.replyEvents = 0;
document.addEventListener('pq-bridge:reply', (e) => {
  replyEvents += 1;
  replies.push(...JSON.parse(e.detail));
});
globalThis.call = (id, cmd, args) =>
  document.dispatchEvent(new CustomEvent('pq-bridge:call', {detail: JSON.stringify({id, cmd, args})}));
// Several calls in one event, each [id, cmd, args] or anything else.
globalThis.callAll = (calls) => document.dispatchEvent(new CustomEvent('pq-bridge:call',
  {detail: JSON.stringify(calls.map((c) => Array.isArray(c) ? {id: c[0], cmd: c[1], args: c[2]} : c))}));
)js";

// One document; every run() is one task of its page, its microtasks included.
class Document {
 public:
  explicit Document(bool top = true, const std::string& origin = "pq://localhost") : context_(jsc_context_new()) {
    // The made-up frame must be in place before the bridge script runs, as the script finds its
    // document, origin and message handler there. dump() turns the origin into a quoted JavaScript
    // literal.
    run("const isTop = " + std::string(top ? "true" : "false") + "; const origin = " + json(origin).dump() + ";" +
        kFrame);
    run(pq::platform::bridge_script());
  }
  ~Document() { g_object_unref(context_); }

  // A failed assertion here returns from run() only, and the calling test goes on. Top-level
  // constants last as long as the document: a later run() can use them, but declaring the same one
  // again would throw.
  void run(const std::string& script) {
    g_autoptr(JSCValue) ignored = jsc_context_evaluate(context_, script.c_str(), -1);
    JSCException* exception = jsc_context_get_exception(context_);
    ASSERT_EQ(exception, nullptr) << jsc_exception_report(exception);
  }

  // JSON.stringify() gives undefined, not a string, for an expression without a JSON form; that
  // case reads as null here instead of failing to parse.
  json value(const std::string& expression) {
    std::string text;
    {
      g_autoptr(JSCValue) result = jsc_context_evaluate(context_, ("JSON.stringify(" + expression + ")").c_str(), -1);
      g_autofree char* chars = jsc_value_is_string(result) ? jsc_value_to_string(result) : nullptr;
      text = chars ? chars : "null";
    }
    return json::parse(text);
  }

  // Taking the replies empties the list, so each call returns only what came since the one before.
  // posted is never emptied, so its indexes stay valid for the whole test.
  json replies() { return value("replies.splice(0)"); }
  size_t posted() { return value("posted.length").get<size_t>(); }
  // A batch message of the top frame, read as the native side reads it.
  pq::platform::Batch batch(size_t index) {
    // The message is itself a string of JSON, so value() yields a string that read_batch() parses
    // in turn. For the object that another frame posts, get<std::string>() would throw.
    auto read = pq::platform::read_batch(value("posted[" + std::to_string(index) + "].message").get<std::string>());
    EXPECT_TRUE(read.ok());
    return read.ok() ? std::move(read).value() : pq::platform::Batch{};
  }
  // Evaluated answers, as the shell sends them when no batch reply can carry them.
  void answer(pq::platform::PendingAnswers& answers) { run("window.__pqAnswer(" + json(answers.take()).dump() + ")"); }
  // Answers carried by the reply to a batch message.
  void reply(size_t index, pq::platform::PendingAnswers& answers) {
    // take() already returns JSON text; the second dump() quotes it, so the script receives a
    // string and parses it itself. Taking also empties answers, which lets a test fill the same
    // object again.
    run("posted[" + std::to_string(index) + "].resolve(" + json(answers.take()).dump() + ")");
  }

 private:
  JSCContext* context_;
};

std::string envelope(const pq::Result<json>& result) { return pq::platform::reply_envelope(result); }

TEST(BridgeScript, TheTopFramesCallsOfOneTaskGoInOneMessageAsTheNativeSideReadsThem) {
  Document page;
  // The second call passes a number as its command and no args, and JSON.stringify() leaves the
  // undefined args out. It must arrive as the text "5" with an empty object, while the null of the
  // third call stays null.
  page.run("call(7, 'get_env', {key: 'A'}); call('x', 5); call(8, 'plugin:window|title', null);");
  ASSERT_EQ(page.posted(), 1u);
  EXPECT_TRUE(page.value("typeof posted[0].message === 'string'").get<bool>());
  auto batch = page.batch(0);
  EXPECT_EQ(batch.origin, "pq://localhost");
  EXPECT_EQ(batch.token.size(), 32u);
  ASSERT_EQ(batch.calls.size(), 3u);
  // Numbered by the script; the page's ids stay in the page.
  EXPECT_EQ(batch.calls[0].seq, 1);
  EXPECT_EQ(batch.calls[0].command, "get_env");
  EXPECT_EQ(batch.calls[0].args, json({{"key", "A"}}));
  EXPECT_EQ(batch.calls[1].seq, 2);
  EXPECT_EQ(batch.calls[1].command, "5");
  EXPECT_EQ(batch.calls[1].args, json::object());
  EXPECT_EQ(batch.calls[2].command, "plugin:window|title");
  EXPECT_TRUE(batch.calls[2].args.is_null());

  // The next task's calls go in a message of their own, from the same document.
  page.run("call(9, 'get_system_info', {});");
  ASSERT_EQ(page.posted(), 2u);
  auto next = page.batch(1);
  EXPECT_EQ(next.token, batch.token);
  ASSERT_EQ(next.calls.size(), 1u);
  // Numbering runs on through the document: the first message used 1 to 3.
  EXPECT_EQ(next.calls[0].seq, 4);
  EXPECT_EQ(page.replies(), json::array());
}

TEST(BridgeScript, OneEventCarriesManyCallsAndARunOfTheirAnswersReachesThePageInOneEvent) {
  Document page;
  // The string and the null are skipped without spoiling the rest, so 'b' is calls[1] and 'c' is
  // calls[2].
  page.run("callAll([[1, 'a', {}], 'not a call', [2, 'b', {x: 1}], null, [3, 'c']]);");
  ASSERT_EQ(page.posted(), 1u);
  auto batch = page.batch(0);
  ASSERT_EQ(batch.calls.size(), 3u);
  EXPECT_EQ(batch.calls[1].command, "b");
  EXPECT_EQ(batch.calls[1].args, json({{"x", 1}}));

  pq::platform::PendingAnswers first;
  // The answers are filed for the third call and then the first, and the page hears them in that
  // order, not in the order of its calls.
  first.add(batch.token, batch.calls[2].seq, envelope(json(3)));
  first.add(batch.token, batch.calls[0].seq, envelope(json(1)));
  page.reply(0, first);
  pq::platform::PendingAnswers second;
  second.add(batch.token, batch.calls[1].seq, envelope(pq::fail("不行")));
  page.answer(second);
  // Three answers came in two deliveries, one by the message's reply and one evaluated, so the
  // page saw two events.
  EXPECT_EQ(page.value("replyEvents").get<int>(), 2);
  EXPECT_EQ(page.replies(), json::parse(R"([{"id": 3, "ok": true, "value": 3}, {"id": 1, "ok": true, "value": 1},
                                            {"id": 2, "ok": false, "error": "不行"}])"));
  // Answers that reach nobody send no event.
  pq::platform::PendingAnswers again;
  again.add(batch.token, batch.calls[1].seq, envelope(json(2)));
  page.answer(again);
  EXPECT_EQ(page.value("replyEvents").get<int>(), 2);
}

TEST(BridgeScript, AnswersCountWhenTheyComeInAnyOrderOnceEach) {
  Document page;
  page.run("call(1, 'slow', {}); call(2, 'fast', {}); call({n: 3}, 'fast', {});");
  auto batch = page.batch(0);

  // The first answers come in the message's reply, later ones evaluated.
  pq::platform::PendingAnswers answers;
  // The number 3 leads back to the page's id {n: 3}: an id may be any JSON value and returns
  // unchanged.
  answers.add(batch.token, 3, envelope(json{{"a", 1}}));
  answers.add(batch.token, 2, envelope(pq::fail("出错了")));
  page.reply(0, answers);
  EXPECT_EQ(page.replies(), json::parse(R"([{"id": {"n": 3}, "ok": true, "value": {"a": 1}},
                                            {"id": 2, "ok": false, "error": "出错了"}])"));

  // A second answer to a call, or one to a number never sent, reaches nobody.
  answers.add(batch.token, 2, envelope(json(true)));
  answers.add(batch.token, 99, envelope(json(true)));
  answers.add(batch.token, 1, envelope(json(nullptr)));
  page.answer(answers);
  EXPECT_EQ(page.replies(), json::parse(R"([{"id": 1, "ok": true, "value": null}])"));
}

TEST(BridgeScript, AnswersMeantForAnotherDocumentAreDropped) {
  Document before;
  before.run("call(1, 'get_env', {key: 'A'});");
  auto old_batch = before.batch(0);
  // The window's next document numbers its calls afresh.
  Document after;
  after.run("call(1, 'get_env', {key: 'B'});");
  auto new_batch = after.batch(0);
  // Both documents numbered their call 1, so the token is all that tells their answers apart.
  ASSERT_NE(old_batch.token, new_batch.token);

  pq::platform::PendingAnswers answers;
  answers.add(old_batch.token, 1, envelope(json("A")));
  after.answer(answers);
  // The evaluated delivery emptied the collection; the same stale answer is filed again to try the
  // other way in, the message's reply.
  answers.add(old_batch.token, 1, envelope(json("A")));
  after.reply(0, answers);
  EXPECT_EQ(after.replies(), json::array());
  // In a mixed delivery the stale answer is dropped alone, and the one for this document still
  // arrives.
  answers.add(old_batch.token, 1, envelope(json("A")));
  answers.add(new_batch.token, 1, envelope(json("B")));
  after.answer(answers);
  EXPECT_EQ(after.replies(), json::parse(R"([{"id": 1, "ok": true, "value": "B"}])"));
}

// The shell names the origin whose listeners an event is for; a delivery still on its way
// when the window moves to another document runs there and must reach nothing.
TEST(BridgeScript, DeliveriesMeantForAnotherOriginAreDropped) {
  const std::string events =
      json::array({{{"event", "tunnel-event"}, {"id", 3}, {"payload", {{"type", "start"}}}}}).dump();
  // Both arguments are string literals; the events are JSON text quoted once more, for the page to
  // parse.
  const std::string deliver = "window.__pqDeliver(" + json("pq://localhost").dump() + "," + json(events).dump() + ")";
  const std::pair<const char*, size_t> cases[] = {
      {"pq://localhost", 1}, {"https://evil.example", 0}, {"pq://localhost.evil.example", 0}, {"null", 0}};
  for (const auto& [origin, heard] : cases) {
    SCOPED_TRACE(origin);
    Document doc(true, origin);
    doc.run("globalThis.heard = []; document.addEventListener('pq-bridge:events', (e) => heard.push(e.detail));");
    doc.run(deliver);
    EXPECT_EQ(doc.value("heard.length").get<size_t>(), heard);
  }
}

TEST(BridgeScript, CallsBeyondTheWaitingLimitsAreRefusedAtOnceAndAnswersFreeTheirPlaces) {
  // The limits hold whether the page sends its calls one event each or together.
  for (const char* calls : {"for (let i = 0; i < 514; i++) call(i, 'get_env', {key: 'K'});",
                            "callAll(Array.from({length: 514}, (_, i) => [i, 'get_env', {key: 'K'}]));"}) {
    SCOPED_TRACE(calls);
    Document page;
    page.run(calls);
    EXPECT_EQ(page.replies(), json::parse(R"([{"id": 512, "ok": false, "error": "调用过多: 已有 512 个调用在等待应答"},
                                              {"id": 513, "ok": false, "error": "调用过多: 已有 512 个调用在等待应答"}])"));
    ASSERT_EQ(page.posted(), 1u);
    EXPECT_EQ(page.batch(0).calls.size(), 512u);
  }
  // Seven values of 8 MiB make 56 MiB. The eighth would bring the values alone to 64 MiB, and the
  // text around them takes the total past the limit, so id 7 is refused.
  for (const char* calls : {"for (let i = 0; i < 8; i++) call(i, 'set_env', {key: 'K', value: big});",
                            "callAll(Array.from({length: 8}, (_, i) => [i, 'set_env', {key: 'K', value: big}]));"}) {
    SCOPED_TRACE(calls);
    Document page;
    page.run(std::string("const big = 'v'.repeat(8 * 1024 * 1024);") + calls);
    EXPECT_EQ(page.replies(),
              json::parse(R"([{"id": 7, "ok": false, "error": "调用数据过多: 等待应答的调用超过 64 MiB"}])"));
  }

  Document page;
  // One call too many fills every place and leaves one refusal, which is taken off the list before
  // the answers are tried.
  page.run("for (let i = 0; i < 513; i++) call(i, 'get_env', {key: 'K'});");
  EXPECT_EQ(page.replies().size(), 1u);
  auto batch = page.batch(0);

  pq::platform::PendingAnswers answers;
  answers.add(batch.token, 1, envelope(json(nullptr)));
  page.answer(answers);
  EXPECT_EQ(page.replies().size(), 1u);
  // The answer left 511 calls waiting, so id 600 takes the freed place and id 601 finds none.
  page.run("call(600, 'get_env', {key: 'K'}); call(601, 'get_env', {key: 'K'});");
  EXPECT_EQ(page.replies(),
            json::parse(R"([{"id": 601, "ok": false, "error": "调用过多: 已有 512 个调用在等待应答"}])"));

  // The text limit counts the calls' texts; a call over a megabyte goes in a message alone.
  Document large;
  large.run(
      "const big = 'v'.repeat(8 * 1024 * 1024); for (let i = 0; i < 8; i++) call(i, 'set_env', {key: 'K', value: "
      "big});");
  EXPECT_EQ(large.replies(),
            json::parse(R"([{"id": 7, "ok": false, "error": "调用数据过多: 等待应答的调用超过 64 MiB"}])"));
  // Eight calls were made and one refused; each of the other seven has a message to itself.
  EXPECT_EQ(large.posted(), 7u);
  // A null reply carries no answers. It settles the messages but not their calls, which go on
  // counting towards the limit until they are answered.
  large.run("posted.forEach((p) => p.resolve(null));");
  pq::platform::PendingAnswers freed;
  freed.add(large.batch(0).token, 1, envelope(json(nullptr)));
  large.answer(freed);
  // With one of the seven answered, 48 MiB still wait, and another 8 MiB fit. The constant big was
  // declared by the first script of this document.
  large.run("call(8, 'set_env', {key: 'K', value: big});");
  EXPECT_EQ(large.replies(), json::parse(R"([{"id": 0, "ok": true, "value": null}])"));
  EXPECT_EQ(large.posted(), 8u);
}

TEST(BridgeScript, AMessageTheNativeSideCannotTakeAnswersEachOfItsCalls) {
  Document page;
  // Two tasks make two messages, so each can fail in its own way: the first carries two calls, the
  // second one.
  page.run("call(1, 'a', {}); call(2, 'b', {});");
  page.run("call(3, 'c', {});");
  ASSERT_EQ(page.posted(), 2u);
  // An error envelope in place of a list of answers fails every call of that message with its
  // text. A rejected promise does the same with the message of its Error.
  page.run(std::string("posted[0].resolve(") + json(envelope(pq::fail("无效的桥接消息"))).dump() + ")");
  page.run("posted[1].reject(new Error('页面已关闭'))");
  EXPECT_EQ(page.replies(), json::parse(R"([{"id": 1, "ok": false, "error": "无效的桥接消息"},
                                            {"id": 2, "ok": false, "error": "无效的桥接消息"},
                                            {"id": 3, "ok": false, "error": "页面已关闭"}])"));
  // Their places are free again, and a late answer to them reaches nobody.
  pq::platform::PendingAnswers answers;
  answers.add(page.batch(0).token, 1, envelope(json(true)));
  page.answer(answers);
  EXPECT_EQ(page.replies(), json::array());
  // All 512 are accepted only if the three failed calls gave their places back.
  page.run("for (let i = 0; i < 512; i++) call(100 + i, 'get_env', {key: 'K'});");
  EXPECT_EQ(page.replies(), json::array());
}

TEST(BridgeScript, OtherFramesSendOneMessagePerCallAndTakeItsReply) {
  Document frame(false, "https://console.pelimor.net");
  // Here a message is an object without token or number, because its own promise ties the reply to
  // the call. Args left out still become an empty object.
  frame.run("call(1, 'get_env', {key: 'A'}); call(2, 'plugin:window|title');");
  ASSERT_EQ(frame.posted(), 2u);
  EXPECT_EQ(frame.value("posted.map((p) => p.message)"), json::parse(R"([
    {"cmd": "get_env", "args": {"key": "A"}, "origin": "https://console.pelimor.net", "top": false},
    {"cmd": "plugin:window|title", "args": {}, "origin": "https://console.pelimor.net", "top": false}])"));
  // The second message is settled first and its answer comes first. A rejection with a plain
  // string uses that string as the error text.
  frame.run(std::string("posted[1].resolve(") + json(envelope(json("标题"))).dump() + ")");
  frame.run("posted[0].reject('gone')");
  EXPECT_EQ(frame.replies(), json::parse(R"([{"id": 2, "ok": true, "value": "标题"},
                                             {"id": 1, "ok": false, "error": "gone"}])"));
}

}  // namespace
