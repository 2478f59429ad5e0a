#include "shell/second_instance.h"

#include <cstdio>

#include <glib.h>

#include "platform/desktop.h"
#include "platform/events.h"

namespace pq::shell {
namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_find_next_char(p, end);
    if (!next) next = end;
    gunichar c = g_utf8_get_char_validated(p, next - p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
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
  out += '"';
}

}  // namespace

std::string debug_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, args[i]);
  }
  return out + "]";
}

void handle_second_instance(const std::vector<std::string>& args, const std::string&) {
  std::printf("新实例参数: %s\n", debug_list(args).c_str());
  std::fflush(stdout);
  (void)platform::emit("second-instance", nlohmann::json(args));
}

void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  platform::deep_link_handle_args(args);
  handle_second_instance(args, cwd);
}

}  // namespace pq::shell
