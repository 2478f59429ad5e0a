// Texts for console lines and reader errors, in one form across the program.
#pragma once

#include <cstddef>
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

// A cause from outside (a reader's message, a service's text) as it is passed on in an
// error text or a console line: unchanged up to max_bytes, else cut there at a character
// boundary and marked with "…".
inline constexpr size_t kMaxCauseBytes = 512;
std::string cut_cause(std::string_view text, size_t max_bytes = kMaxCauseBytes);

// A JSON value as a type-mismatch message names it: "integer `5`", "string \"x\"", "map".
std::string describe_json(const nlohmann::json& value);

}  // namespace pq::platform
