/*
 * Reads typed values out of the JSON arguments of a command. Each getter looks its key up through
 * one helper and returns either the value or an error naming both the command and the key.
 * Required getters fail on an absent key, while the optional ones answer with an empty optional
 * for an absent key or a null. No getter converts between types: the text "80" is not a port.
 */
#include "app/dispatcher.h"

#include "platform/common/debug_text.h"

namespace pq::app {
namespace {

// The member for key, or nullptr when the key is absent or the arguments are no object.
const json* member(const json& arguments, const std::string& key) {
  // The pointer returned below leads into the arguments themselves, so it is good only while they
  // live unchanged.
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

Error arg_error(const std::string& command, const std::string& key, const std::string& cause) {
  return fail("invalid args `" + key + "` for command `" + command + "`: " + cause);
}

Error missing(const std::string& command, const std::string& key) {
  return arg_error(command, key, "command " + command + " missing required key " + key);
}

Error wrong_type(const std::string& command, const std::string& key, const json& value, const char* expected) {
  return arg_error(command, key, "invalid type: " + platform::describe_json(value) + ", expected " + expected);
}

}  // namespace

Result<std::string> Args::text(const std::string& key) const {
  const json* value = member(arguments_, key);
  if (!value) return missing(command_, key);
  if (!value->is_string()) return wrong_type(command_, key, *value, "a string");
  return value->get<std::string>();
}

Result<bool> Args::boolean(const std::string& key) const {
  const json* value = member(arguments_, key);
  if (!value) return missing(command_, key);
  if (!value->is_boolean()) return wrong_type(command_, key, *value, "a boolean");
  return value->get<bool>();
}

Result<uint16_t> Args::port(const std::string& key) const {
  const json* value = member(arguments_, key);
  if (!value) return missing(command_, key);
  // 8080 passes. 70000 and -1 are integers outside the range and get "invalid value" below, while
  // 80.5 and "80" are of the wrong type. The range must be checked before the cast, which would
  // turn 70000 into 4464.
  if (value->is_number_unsigned() && value->get<uint64_t>() <= UINT16_MAX) {
    return static_cast<uint16_t>(value->get<uint64_t>());
  }
  if (value->is_number_integer()) {
    return arg_error(command_, key, "invalid value: " + platform::describe_json(*value) + ", expected u16");
  }
  return wrong_type(command_, key, *value, "u16");
}

// A key that holds null counts as present and yields null, unlike in optional_json.
Result<json> Args::any(const std::string& key) const {
  const json* value = member(arguments_, key);
  if (!value) return missing(command_, key);
  return *value;
}

Result<std::optional<std::string>> Args::optional_text(const std::string& key) const {
  const json* value = member(arguments_, key);
  // Null counts as absent, but any other type that is not a string is an error, not an empty
  // answer.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(command_, key, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<json>> Args::optional_json(const std::string& key) const {
  const json* value = member(arguments_, key);
  if (!value || value->is_null()) return std::optional<json>();
  return std::optional<json>(*value);
}

}  // namespace pq::app
