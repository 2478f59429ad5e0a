/*
 * Looks arguments up in a call's JSON and checks their types. Every typed reader goes through
 * member, the required ones by way of required, so noting, the test against the declared list and
 * the lookup happen in one place. The reader then tests the JSON type and copies the value out, or
 * answers an error naming command and key. check runs the same readers over the declared list and
 * drops the values.
 */
#include "platform/common/args.h"

#include <algorithm>

#include "platform/common/debug_text.h"

namespace pq::platform {
namespace {

using nlohmann::json;

// Args keeps its arguments by reference, so the noting form needs a JSON value that outlives it.
const json kNone;

Error arg_error(const std::string& command, const std::string& key, const std::string& cause) {
  return fail("invalid args `" + key + "` for command `" + command + "`: " + cause);
}

Error missing(const std::string& command, const std::string& key) {
  return arg_error(command, key, "command " + command + " missing required key " + key);
}

Error wrong_type(const std::string& command, const std::string& key, const json& value, const char* expected) {
  return arg_error(command, key, "invalid type: " + describe_json(value) + ", expected " + expected);
}

}  // namespace

Args Args::noting(std::string command, std::vector<ArgSpec>& reads) {
  Args args(std::move(command), kNone);
  args.noted_ = &reads;
  return args;
}

Result<const json*> Args::member(const std::string& key, Reader reader) const {
  // Comes before the declared test and the lookup, so a noting Args never looks at arguments; the
  // failure stops the reader before it uses a value.
  if (noted_) {
    noted_->push_back({key, reader});
    return fail("noted");
  }
  // Key and reader must both match: a key declared as Text is refused when read as OptionalText.
  if (declared_ && std::find(declared_->begin(), declared_->end(), ArgSpec{key, reader}) == declared_->end()) {
    return fail("命令读取了未声明的参数: `" + key + "` for command `" + command_ + "`");
  }
  // Arguments that are not an object count as having no members. The pointer returned below leads
  // into the caller's JSON and is good only as long as that lives.
  if (!arguments_.is_object()) return nullptr;
  auto it = arguments_.find(key);
  return it == arguments_.end() ? nullptr : &*it;
}

Result<const json*> Args::required(const std::string& key, Reader reader) const {
  auto found = member(key, reader);
  // Only an absent key is missing here. A null that was given has a pointer of its own and goes on
  // to the reader, where any takes it and text calls it a wrong type.
  if (found && !found.value()) return missing(command_, key);
  return found;
}

Result<std::string> Args::text(const std::string& key) const {
  auto found = required(key, Reader::Text);
  if (!found) return fail(found.error());
  const json* value = found.value();
  if (!value->is_string()) return wrong_type(command_, key, *value, "a string");
  return value->get<std::string>();
}

Result<bool> Args::boolean(const std::string& key) const {
  auto found = required(key, Reader::Boolean);
  if (!found) return fail(found.error());
  const json* value = found.value();
  if (!value->is_boolean()) return wrong_type(command_, key, *value, "a boolean");
  return value->get<bool>();
}

Result<uint16_t> Args::port(const std::string& key) const {
  auto found = required(key, Reader::Port);
  if (!found) return fail(found.error());
  const json* value = found.value();
  // The JSON parser stores non-negative integers as unsigned, so 8080 is taken here. 65536 and -1
  // fall to the next test as integers out of range, and 80.5 to the last line as a wrong type.
  if (value->is_number_unsigned() && value->get<uint64_t>() <= UINT16_MAX) {
    return static_cast<uint16_t>(value->get<uint64_t>());
  }
  if (value->is_number_integer()) {
    return arg_error(command_, key, "invalid value: " + describe_json(*value) + ", expected u16");
  }
  return wrong_type(command_, key, *value, "u16");
}

Result<int64_t> Args::integer(const std::string& key) const {
  auto found = required(key, Reader::Integer);
  if (!found) return fail(found.error());
  const json* value = found.value();
  // Tested before the conversion, which would turn 9223372036854775808 into a negative number.
  if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX)) {
    return arg_error(command_, key, "invalid value: " + describe_json(*value) + ", expected i64");
  }
  if (!value->is_number_integer()) return wrong_type(command_, key, *value, "i64");
  return value->get<int64_t>();
}

Result<std::vector<std::string>> Args::text_list(const std::string& key) const {
  auto found = required(key, Reader::TextList);
  if (!found) return fail(found.error());
  const json* value = found.value();
  if (!value->is_array()) return wrong_type(command_, key, *value, "a sequence");
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    // One bad element fails the whole list; the error describes the element but names the list's
    // key.
    if (!item.is_string()) return wrong_type(command_, key, item, "a string");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<json> Args::any(const std::string& key) const {
  auto found = required(key, Reader::Any);
  if (!found) return fail(found.error());
  return *found.value();
}

Result<std::optional<std::string>> Args::optional_text(const std::string& key) const {
  auto found = member(key, Reader::OptionalText);
  if (!found) return fail(found.error());
  const json* value = found.value();
  // Absent and null give the same empty result, so a caller cannot tell them apart.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(command_, key, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<json>> Args::optional_json(const std::string& key) const {
  auto found = member(key, Reader::OptionalJson);
  if (!found) return fail(found.error());
  const json* value = found.value();
  if (!value || value->is_null()) return std::optional<json>();
  return std::optional<json>(*value);
}

Result<void> Args::check() const {
  if (!declared_) return {};
  for (const auto& [key, reader] : *declared_) {
    std::string error;
    // Generic because the readers return different Result types; only the error text is kept.
    auto note = [&](const auto& read) {
      if (!read) error = read.error();
    };
    switch (reader) {
      case Reader::Text:
        note(text(key));
        break;
      case Reader::Boolean:
        note(boolean(key));
        break;
      case Reader::Port:
        note(port(key));
        break;
      case Reader::Integer:
        note(integer(key));
        break;
      case Reader::TextList:
        note(text_list(key));
        break;
      case Reader::Any:
        note(any(key));
        break;
      case Reader::OptionalText:
        note(optional_text(key));
        break;
      case Reader::OptionalJson:
        note(optional_json(key));
        break;
    }
    if (!error.empty()) return fail(error);
  }
  return {};
}

}  // namespace pq::platform
