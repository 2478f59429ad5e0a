/*
 * Finds the first invalid UTF-8 byte with GLib's validator, and builds on that search to replace
 * invalid bytes.
 */
#include "platform/common/utf8.h"

#include <glib.h>

namespace pq::platform {

std::optional<size_t> utf8_error_offset(std::string_view text) {
  size_t offset = 0;
  while (offset < text.size()) {
    const gchar* start = text.data() + offset;
    const gchar* end = nullptr;
    if (g_utf8_validate(start, static_cast<gssize>(text.size() - offset), &end)) return std::nullopt;
    // GLib leaves end at the first byte it did not accept.
    offset = static_cast<size_t>(end - text.data());
    // GLib stops at NUL as if it were invalid; step over it and go on.
    if (offset < text.size() && text[offset] == '\0') {
      ++offset;
      continue;
    }
    return offset;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto bad = utf8_error_offset(text);
    if (!bad) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, *bad));
    out.append("\xEF\xBF\xBD");
    // Skips one byte only, so a character cut off after two bytes yields two replacement marks.
    text.remove_prefix(*bad + 1);
  }
  return out;
}

}  // namespace pq::platform
