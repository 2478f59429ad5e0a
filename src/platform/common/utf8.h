// UTF-8 checks and the one lossy conversion. NUL is a valid character here, as it is in
// UTF-8 itself: texts from outside (a child's output, a response) keep it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pq::platform {

// Offset of the first byte that breaks UTF-8, or nullopt when the text is valid.
std::optional<size_t> utf8_error_offset(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !utf8_error_offset(text); }

// Every byte that cannot be read as UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace pq::platform
