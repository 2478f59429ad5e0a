/*
 * Converts the settings record to JSON text and back, naming line and column when the shape is
 * wrong. Shape is checked while the JSON library is still reading: an iterator counts consumed
 * bytes, and a parser callback keeps a stack of open containers and throws at the first bad
 * member. parse_config turns that error and the library's own into failures, then copies the
 * fields without checking types again. A new field therefore needs its type check in
 * field_mismatch as well as its copying and writing code.
 */
#include "shell/config_format.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "platform/common/debug_text.h"

namespace pq::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Counts the bytes the JSON reader has taken, so that errors found while parsing can
// name their line and column.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_ = nullptr;
  // A pointer, so that copies of the iterator made by the reader all advance the one counter owned
  // by read_checked.
  size_t* consumed_ = nullptr;
};

// Thrown from inside the parser callback to stop reading at the first mismatch. It is not a
// library exception, so parse_config catches it separately.
struct ShapeError {
  std::string text;
};

std::string position(std::string_view text, size_t consumed) {
  text = text.substr(0, std::min(consumed, text.size()));
  size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Selects the rule for a container's members: Root checks by field name, EnvVars accepts only
// strings, and Other accepts anything.
enum class Where { Root, EnvVars, Other };

struct Frame {
  Where where;
  // Names seen so far in this object, used to refuse duplicates; it stays empty for an array.
  std::set<std::string> keys;
  // A value event does not carry its member name, so the name is kept from the key event before
  // it.
  std::string last_key;
};

// Checks one member value of the settings object against its field's type.
std::optional<std::string> field_mismatch(const std::string& field, const json& value) {
  // Null is accepted for a top-level field and later reads as unset. Inside env_vars it is
  // refused, because check_member wants strings there.
  if (value.is_null()) return std::nullopt;
  if (field == "config_version") {
    // The library stores non-negative integers as unsigned, so -1 and 4294967296 both fall through
    // to "invalid value", while 1.5 or a string is an "invalid type".
    if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX) return std::nullopt;
    if (value.is_number_integer()) return "invalid value: " + platform::describe_json(value) + ", expected u32";
    return "invalid type: " + platform::describe_json(value) + ", expected u32";
  }
  if (field == "frpc_version" || field == "frpc_filename" || field == "qel_version") {
    if (value.is_string()) return std::nullopt;
    return "invalid type: " + platform::describe_json(value) + ", expected a string";
  }
  if (field == "env_vars") {
    if (value.is_object()) return std::nullopt;
    return "invalid type: " + platform::describe_json(value) + ", expected a map";
  }
  // Unknown fields pass with any type, but Config has no place for them, so the next save drops
  // them.
  return std::nullopt;
}

json read_checked(const std::string& text) {
  size_t consumed = 0;
  std::vector<Frame> frames;

  // Non-zero only while a scalar is being checked; errors on keys and containers use the running
  // byte count instead.
  size_t value_end = 0;
  auto mismatch_here = [&](const std::string& why) {
    throw ShapeError{why + " at " + position(text, value_end ? value_end : consumed)};
  };
  // A container or value is starting (or has been read) inside the innermost frame.
  auto check_member = [&](const json& value) {
    if (frames.empty()) {
      if (!value.is_object())
        mismatch_here("invalid type: " + platform::describe_json(value) + ", expected the settings object");
      return;
    }
    const Frame& top = frames.back();
    if (top.where == Where::Root) {
      if (auto why = field_mismatch(top.last_key, value)) mismatch_here(*why);
    } else if (top.where == Where::EnvVars && !value.is_string()) {
      mismatch_here("invalid type: " + platform::describe_json(value) + ", expected a string");
    }
  };
  auto child_where = [&]() {
    if (frames.empty()) return Where::Root;
    const Frame& top = frames.back();
    // Only env_vars directly under the root holds variables; the same name nested inside an
    // unknown field is left unchecked.
    if (top.where == Where::Root && top.last_key == "env_vars") return Where::EnvVars;
    return Where::Other;
  };

  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // An empty object stands in for the one just opened, whose members are not read yet. The
        // check must come before the push, while the innermost frame is still the parent.
        check_member(json::object());
        frames.push_back(Frame{child_where(), {}, {}});
        break;
      case json::parse_event_t::array_start:
        check_member(json::array());
        frames.push_back(Frame{child_where(), {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        Frame& top = frames.back();
        std::string key = parsed.get<std::string>();
        if (!top.keys.insert(key).second) mismatch_here("duplicate key `" + key + "`");
        top.last_key = std::move(key);
        break;
      }
      case json::parse_event_t::value:
        // The reader looks one character past a number before it ends it.
        value_end = consumed;
        // In {"qel_version": 12} the closing brace is already counted when 12 arrives, so the
        // position steps back from column 19 to 18. A number that ends the text has no such extra
        // character and stays as it is.
        if (parsed.is_number() && value_end > 0 && value_end <= text.size() &&
            std::string_view("0123456789.eE+-").find(text[value_end - 1]) == std::string_view::npos) {
          --value_end;
        }
        check_member(parsed);
        value_end = 0;
        break;
    }
    // Returning false would make the library drop the element from the result.
    return true;
  };

  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), nullptr);
  return json::parse(first, last, callback);
}

// Reading a non-string would throw, and parse_config calls this outside its try block, so
// read_checked must have refused wrong types first.
std::optional<std::string> text_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string json_error_cause(const char* what) {
  std::string text = what;
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// The order of the assignments is the key order in the file. Unset fields are written as null,
// which parse_config reads back as unset, so an unset env_vars stays distinct from an empty one.
std::string serialize_config(const Config& config) {
  ordered_json out = ordered_json::object();
  if (config.env_vars) {
    ordered_json vars = ordered_json::object();
    for (const auto& [name, value] : *config.env_vars) vars[name] = value;
    out["env_vars"] = std::move(vars);
  } else {
    out["env_vars"] = nullptr;
  }
  out["config_version"] = config.config_version ? ordered_json(*config.config_version) : ordered_json(nullptr);
  out["frpc_version"] = config.frpc_version ? ordered_json(*config.frpc_version) : ordered_json(nullptr);
  out["frpc_filename"] = config.frpc_filename ? ordered_json(*config.frpc_filename) : ordered_json(nullptr);
  out["qel_version"] = config.qel_version ? ordered_json(*config.qel_version) : ordered_json(nullptr);
  return out.dump(2, ' ', false, ordered_json::error_handler_t::strict);
}

Result<Config> parse_config(const std::string& text) {
  json root;
  try {
    root = read_checked(text);
  } catch (const ShapeError& e) {
    return fail(e.text);
  } catch (const json::exception& e) {
    return fail(json_error_cause(e.what()));
  }
  Config config;
  if (auto it = root.find("env_vars"); it != root.end() && !it->is_null()) {
    config.env_vars.emplace();
    for (const auto& [name, value] : it->items()) config.env_vars->emplace(name, value.get<std::string>());
  }
  if (auto it = root.find("config_version"); it != root.end() && !it->is_null()) {
    // The narrowing loses nothing, because field_mismatch has already refused values above
    // UINT32_MAX.
    config.config_version = static_cast<uint32_t>(it->get<uint64_t>());
  }
  config.frpc_version = text_field(root, "frpc_version");
  config.frpc_filename = text_field(root, "frpc_filename");
  config.qel_version = text_field(root, "qel_version");
  return config;
}

}  // namespace pq::shell
