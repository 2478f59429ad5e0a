#include "tunnel/text.h"

#include <glib.h>

namespace pq::tunnel {

std::optional<size_t> utf8_error_offset(std::string_view text) {
  size_t offset = 0;
  while (offset < text.size()) {
    const gchar* start = text.data() + offset;
    const gchar* end = nullptr;
    if (g_utf8_validate(start, static_cast<gssize>(text.size() - offset), &end)) return std::nullopt;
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
  size_t offset = 0;
  while (offset < text.size()) {
    std::string_view rest = text.substr(offset);
    auto bad = utf8_error_offset(rest);
    if (!bad) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, *bad));
    g_autofree gchar* fixed = g_utf8_make_valid(rest.data() + *bad, static_cast<gssize>(rest.size() - *bad));
    // g_utf8_make_valid fixes the whole remainder; take it as it is.
    out.append(fixed);
    break;
  }
  return out;
}

std::string_view strip_line_end(std::string_view line) {
  if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  else return line;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace pq::tunnel
