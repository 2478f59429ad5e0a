/*
 * Checks how Args reads typed values from a command's JSON arguments and the exact error text for
 * each bad input. Most cases are rows of one table: the parameterised test parses a row's
 * arguments, read() runs the reader chosen by Kind, and the outcome is compared as a Read. Error
 * texts are compared whole, so any change of wording in the readers has to be made here too. A
 * separate test covers read_args, which combines several readers' results into one struct.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace {

using pq::app::Args;
using pq::app::json;

// Selects the reader a row exercises. A new kind also needs a case in read(), otherwise its rows
// get the empty failure at the end of that function.
enum class Kind { Text, Boolean, Port, Integer, TextList, Any, OptionalText, OptionalJson };

// Every reader's answer in one shape: the value read (null for "no value") or the error text.
struct Read {
  bool ok;
  json value;
  std::string error;
};

// The readers return different result types, so generic lambdas bring them to one shape: wrap
// separates failure from success, and convert turns the value into JSON.
Read read(Kind kind, const Args& args, const std::string& key) {
  auto wrap = [](auto result, auto convert) -> Read {
    // The error is read only on failure and the value only on success. A failed Read carries null
    // as its value.
    if (!result) return {false, nullptr, result.error()};
    return {true, convert(result.value()), ""};
  };
  auto same = [](const auto& v) { return json(v); };
  // Tests whether the optional holds something, not what it holds, so a JSON false stays false and
  // only an empty optional becomes null.
  auto optional = [](const auto& v) { return v ? json(*v) : json(nullptr); };
  switch (kind) {
    // Keys match exactly, including case: neither Key for key nor request_uuid for requestUuid is
    // accepted. Empty text is a valid value, and unrelated keys are ignored.
    case Kind::Text:
      return wrap(args.text(key), same);
    // Nothing is converted: the text "true" and the number 1 are both type errors.
    case Kind::Boolean:
      return wrap(args.boolean(key), same);
    // Accepts 0 to 65535. An integer outside that range, such as 65536 or -1, is an invalid value,
    // while 80.0 is an invalid type even though it is whole, because it was written as floating
    // point.
    case Kind::Port:
      return wrap(args.port(key), same);
    // Accepts signed 64-bit values. 9223372036854775808 is one above the largest, and it must be
    // reported with its own digits rather than wrapped to a negative number.
    case Kind::Integer:
      return wrap(args.integer(key), same);
    // An empty list is valid and entries pass through unchanged, "../b" included. One bad entry
    // fails the whole list, and the error describes that entry without its position.
    case Kind::TextList:
      return wrap(args.text_list(key), same);
    // The key must be present but its value may be anything, so an explicit null succeeds and a
    // missing key fails.
    case Kind::Any:
      return wrap(args.any(key), same);
    // A missing key and an explicit null both mean no value. Any other type is still an error: 3
    // is refused rather than treated as absent.
    case Kind::OptionalText:
      return wrap(args.optional_text(key), optional);
    // A missing key and null both read as null here, while false counts as a real value.
    case Kind::OptionalJson:
      return wrap(args.optional_json(key), optional);
  }
  // Reached only for a value outside the enumerators. It gives ok false with an empty error, which
  // matches no row.
  return {};
}

struct Case {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  Kind kind;
  const char* command;
  const char* key;
  // JSON text that need not be an object: some rows pass an array or null to check that these
  // report a missing key.
  const char* arguments;
  bool ok;
  const char* expected;  // JSON of the value, or the whole error text
};

// GoogleTest finds this through Case's namespace, so it has to stay beside the struct. Without it,
// a failing row would be described by its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ArgumentReaders : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentReaders, ReadOrAnswerTheExactError) {
  const Case& c = GetParam();
  // Kept in a named local so the JSON is alive during every read, whether or not Args copies it.
  const json arguments = json::parse(c.arguments);
  Args args(c.command, arguments);
  Read got = read(c.kind, args, c.key);
  if (c.ok) {
    ASSERT_TRUE(got.ok) << got.error;
    // Both sides are JSON values, so spacing and key order in the row's text do not matter.
    EXPECT_EQ(got.value, json::parse(c.expected));
  } else {
    ASSERT_FALSE(got.ok) << got.value.dump();
    EXPECT_EQ(got.error, c.expected);
  }
}

// Shared by the rows where key cannot be found: an empty object, a key in another case, and
// arguments that are an array or null. A key that is present but null gets a type error instead.
constexpr const char* kMissingKey =
    "invalid args `key` for command `get_env`: command get_env missing required key key";

// Required and optional readers differ on null: text refuses it, while optional text and optional
// JSON take it as no value. Out-of-range integers say "invalid value", other mismatches say
// "invalid type", and each message quotes the offending scalar as JSON would write it, such as
// `80.0`.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReaders,
    ::testing::Values(
        // text
        Case{"text", Kind::Text, "get_env", "key", R"({"key": "USE_DOH"})", true, R"("USE_DOH")"},
        Case{"text_empty", Kind::Text, "get_env", "key", R"({"key": ""})", true, R"("")"},
        Case{"text_extra_keys_ignored", Kind::Text, "get_env", "key", R"({"key": "A", "app": {"window": 1}})", true,
             R"("A")"},
        Case{"text_missing", Kind::Text, "get_env", "key", "{}", false, kMissingKey},
        Case{"text_arguments_not_object", Kind::Text, "get_env", "key", R"(["key"])", false, kMissingKey},
        Case{"text_arguments_null", Kind::Text, "get_env", "key", "null", false, kMissingKey},
        Case{"text_other_case", Kind::Text, "get_env", "key", R"({"Key": "A"})", false, kMissingKey},
        Case{"text_snake_case", Kind::Text, "kelo_cancel_wait", "requestUuid", R"({"request_uuid": "u"})", false,
             "invalid args `requestUuid` for command `kelo_cancel_wait`: "
             "command kelo_cancel_wait missing required key requestUuid"},
        Case{"text_number", Kind::Text, "get_env", "key", R"({"key": 5})", false,
             "invalid args `key` for command `get_env`: invalid type: integer `5`, expected a string"},
        Case{"text_null", Kind::Text, "get_env", "key", R"({"key": null})", false,
             "invalid args `key` for command `get_env`: invalid type: null, expected a string"},
        Case{"text_object", Kind::Text, "get_env", "key", R"({"key": {}})", false,
             "invalid args `key` for command `get_env`: invalid type: map, expected a string"},
        // boolean
        Case{"boolean", Kind::Boolean, "toggle_auto_start", "enable", R"({"enable": true})", true, "true"},
        Case{"boolean_false", Kind::Boolean, "toggle_auto_start", "enable", R"({"enable": false})", true, "false"},
        Case{
            "boolean_as_text", Kind::Boolean, "toggle_auto_start", "enable", R"({"enable": "true"})", false,
            "invalid args `enable` for command `toggle_auto_start`: invalid type: string \"true\", expected a boolean"},
        Case{"boolean_as_number", Kind::Boolean, "toggle_auto_start", "enable", R"({"enable": 1})", false,
             "invalid args `enable` for command `toggle_auto_start`: invalid type: integer `1`, expected a boolean"},
        Case{"boolean_missing", Kind::Boolean, "toggle_auto_start", "enable", R"({"enabled": true})", false,
             "invalid args `enable` for command `toggle_auto_start`: "
             "command toggle_auto_start missing required key enable"},
        // port
        Case{"port_zero", Kind::Port, "tcp_ping", "port", R"({"port": 0})", true, "0"},
        Case{"port_highest", Kind::Port, "tcp_ping", "port", R"({"port": 65535})", true, "65535"},
        Case{"port_too_large", Kind::Port, "tcp_ping", "port", R"({"port": 70000})", false,
             "invalid args `port` for command `tcp_ping`: invalid value: integer `70000`, expected u16"},
        Case{"port_just_too_large", Kind::Port, "tcp_ping", "port", R"({"port": 65536})", false,
             "invalid args `port` for command `tcp_ping`: invalid value: integer `65536`, expected u16"},
        Case{"port_negative", Kind::Port, "tcp_ping", "port", R"({"port": -1})", false,
             "invalid args `port` for command `tcp_ping`: invalid value: integer `-1`, expected u16"},
        Case{"port_fraction", Kind::Port, "tcp_ping", "port", R"({"port": 1.5})", false,
             "invalid args `port` for command `tcp_ping`: invalid type: floating point `1.5`, expected u16"},
        Case{"port_whole_float", Kind::Port, "tcp_ping", "port", R"({"port": 80.0})", false,
             "invalid args `port` for command `tcp_ping`: invalid type: floating point `80.0`, expected u16"},
        Case{"port_as_text", Kind::Port, "tcp_ping", "port", R"({"port": "80"})", false,
             "invalid args `port` for command `tcp_ping`: invalid type: string \"80\", expected u16"},
        Case{"port_huge", Kind::Port, "tcp_ping", "port", R"({"port": 18446744073709551615})", false,
             "invalid args `port` for command `tcp_ping`: invalid value: integer `18446744073709551615`, expected u16"},
        Case{"port_null", Kind::Port, "tcp_ping", "port", R"({"port": null})", false,
             "invalid args `port` for command `tcp_ping`: invalid type: null, expected u16"},
        // integer and text list (the shell's services)
        Case{"integer", Kind::Integer, "listen", "handler", R"({"handler": -4})", true, "-4"},
        Case{"integer_too_big", Kind::Integer, "listen", "handler", R"({"handler": 9223372036854775808})", false,
             "invalid args `handler` for command `listen`: invalid value: integer `9223372036854775808`, expected i64"},
        Case{"integer_float", Kind::Integer, "listen", "handler", R"({"handler": 1.5})", false,
             "invalid args `handler` for command `listen`: invalid type: floating point `1.5`, expected i64"},
        Case{"integer_missing", Kind::Integer, "listen", "handler", R"({"event": "log"})", false,
             "invalid args `handler` for command `listen`: command listen missing required key handler"},
        Case{"text_list", Kind::TextList, "join", "paths", R"({"paths": ["a", "../b"]})", true, R"(["a", "../b"])"},
        Case{"text_list_empty", Kind::TextList, "join", "paths", R"({"paths": []})", true, "[]"},
        Case{"text_list_not_a_list", Kind::TextList, "join", "paths", R"({"paths": "a"})", false,
             "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence"},
        Case{"text_list_number_inside", Kind::TextList, "join", "paths", R"({"paths": ["a", 2]})", false,
             "invalid args `paths` for command `join`: invalid type: integer `2`, expected a string"},
        // any JSON
        Case{"any_null", Kind::Any, "emit_event", "payload", R"({"event": "log", "payload": null})", true, "null"},
        Case{"any_object", Kind::Any, "emit_event", "payload", R"({"payload": {"message": "下载完成"}})", true,
             R"({"message": "下载完成"})"},
        Case{"any_missing", Kind::Any, "emit_event", "payload", R"({"event": "log"})", false,
             "invalid args `payload` for command `emit_event`: command emit_event missing required key payload"},
        // optional text
        Case{"optional_text", Kind::OptionalText, "oauth_callback", "redirectUrl", R"({"redirectUrl": "/home"})", true,
             R"("/home")"},
        Case{"optional_text_absent", Kind::OptionalText, "oauth_callback", "redirectUrl", R"({"code": "c"})", true,
             "null"},
        Case{"optional_text_null", Kind::OptionalText, "oauth_callback", "redirectUrl", R"({"redirectUrl": null})",
             true, "null"},
        Case{"optional_text_number", Kind::OptionalText, "oauth_callback", "redirectUrl", R"({"redirectUrl": 3})",
             false,
             "invalid args `redirectUrl` for command `oauth_callback`: invalid type: integer `3`, expected a string"},
        // optional JSON
        Case{"optional_json", Kind::OptionalJson, "proxy_api", "headers", R"({"headers": {"A": "b"}})", true,
             R"({"A": "b"})"},
        Case{"optional_json_absent", Kind::OptionalJson, "proxy_api", "body", R"({"url": "u"})", true, "null"},
        Case{"optional_json_null", Kind::OptionalJson, "proxy_api", "body", R"({"body": null})", true, "null"},
        Case{"optional_json_false", Kind::OptionalJson, "proxy_api", "body", R"({"body": false})", true, "false"}),
    [](const auto& info) { return std::string(info.param.name); });

// The readers are passed to read_args in member order, host and then port.
struct PingArgs {
  std::string host;
  uint16_t port;
};

// The struct is made only when every reader succeeded; otherwise the first failure in the
// order the readers are given is the answer, as when each was checked in turn.
TEST(ReadArgs, FillsTheStructOrAnswersTheFirstFailure) {
  const auto ok = json::parse(R"({"host": "h", "port": 8120})");
  auto read = pq::app::read_args<PingArgs>(Args("tcp_ping", ok).text("host"), Args("tcp_ping", ok).port("port"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->host, "h");
  EXPECT_EQ(read->port, 8120);

  // Both arguments are wrong, so the error shows which reader wins: host is given first, and the
  // port's failure is not mentioned.
  const auto both_bad = json::parse(R"({"host": 1, "port": -1})");
  const Args args("tcp_ping", both_bad);
  auto failed = pq::app::read_args<PingArgs>(args.text("host"), args.port("port"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid args `host` for command `tcp_ping`: invalid type: integer `1`, expected a string");
  // Takes host from the good arguments and port from the bad ones. One success does not hide a
  // later failure, so the port's error is the answer.
  auto second = pq::app::read_args<PingArgs>(Args("tcp_ping", ok).text("host"), args.port("port"));
  EXPECT_EQ(second.error(), "invalid args `port` for command `tcp_ping`: invalid value: integer `-1`, expected u16");
}

}  // namespace
