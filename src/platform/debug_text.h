// Texts for console lines and reader errors, in one form across the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pq::platform {

// Between double quotes; quotes, backslashes and control characters escaped with a
// backslash, byte sequences that are not UTF-8 shown as \u{fffd}.
std::string debug_quoted(std::string_view text);
// ["a", "b"]: each element quoted as above.
std::string debug_list(const std::vector<std::string>& items);

// A JSON value as a type-mismatch message names it: "integer `5`", "string \"x\"", "map".
std::string describe_json(const nlohmann::json& value);

}  // namespace pq::platform
