/*
 * Turns strings and JSON values into short readable text for messages. debug_quoted walks the text
 * one UTF-8 character at a time and escapes what would not print plainly, debug_list joins such
 * quoted items, cut_cause limits a text's length, and describe_json names a value by its type,
 * adding the value itself for booleans, numbers and strings.
 */
#include "platform/common/debug_text.h"

#include <glib.h>

#include <cstdio>

namespace pq::platform {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_find_next_char(p, end);
    // GLib answers null when no further character starts before the end, so the last one reaches
    // to the end.
    if (!next) next = end;
    gunichar c = g_utf8_get_char_validated(p, next - p);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // GLib's marks for an invalid and for an incomplete sequence.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
          out += "\\u{fffd}";
        } else if (g_unichar_iscntrl(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.append(p, next);
        }
    }
    p = next;
  }
  return out + "\"";
}

std::string cut_cause(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] exists because the text is longer than max_bytes. "aé" cut at 2 lands inside the é,
  // steps back to 1 and gives "a…".
  size_t end = max_bytes;
  // Back to the start of the character that would be split: at most three continuation
  // bytes, whatever follows in a text that is not UTF-8.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return std::string(text.substr(0, end)) + "…";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

std::string describe_json(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // The default handler would throw on bytes that are not UTF-8; replace puts U+FFFD there.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace pq::platform
