// Small text helpers shared by the client's output readers and the version query.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pq::tunnel {

// Offset of the first byte that breaks UTF-8, or nullopt when the text is valid.
// NUL bytes are valid UTF-8 here, as they are in the client's output.
std::optional<size_t> utf8_error_offset(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !utf8_error_offset(text); }

// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The line ends at the first LF; the LF and one CR right before it are not part of it.
std::string_view strip_line_end(std::string_view line);

}  // namespace pq::tunnel
