// Any bytes as the argument list of a start (split at NUL bytes, the program path first),
// taken as the first start takes a `pelimor://` link and as the running instance takes a
// second start's hand-over.
//
// A link is taken only from a list of exactly one argument that is a URL of the scheme,
// and unchanged. A hand-over announces that link first, then the whole list as
// "second-instance"; every event reaches the page as JSON that reads back as the same list.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/desktop/deep_link.h"
#include "platform/webview/events.h"
#include "shell/second_instance.h"

namespace {

using nlohmann::json;

struct Sent {
  std::string name;
  json payload;      // as native listeners get it
  std::string text;  // as the page gets it
};

std::vector<Sent>& sent() {
  static std::vector<Sent> events;
  return events;
}

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "link args fuzz fault: %s\n", what.c_str());
  std::abort();
}

std::vector<std::string> split_args(std::string_view input) {
  std::vector<std::string> args;
  while (args.size() < 64) {
    size_t end = input.find('\0');
    args.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input = input.substr(end + 1);
  }
  return args;
}

bool has_scheme(const std::string& text) { return g_ascii_strncasecmp(text.c_str(), "pelimor:", 8) == 0; }

// The page's copy of a list: the same length, and the same texts where they were UTF-8.
void same_list(const Sent& event, const std::vector<std::string>& args) {
  auto read = json::parse(event.text, nullptr, false);
  if (!read.is_array() || read.size() != args.size()) fault(event.name + " reached the page as " + event.text);
  for (size_t i = 0; i < args.size(); ++i) {
    if (!read[i].is_string()) fault(event.name + " carried a non-text: " + event.text);
    if (g_utf8_validate(args[i].data(), static_cast<gssize>(args[i].size()), nullptr) && read[i] != args[i]) {
      fault(event.name + " changed an argument: " + event.text);
    }
  }
  if (event.payload != json(args)) fault(event.name + " gave native listeners another list");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pq::platform::deep_link_init({"pelimor"}, {"/usr/bin/pelimor_qel"});
  pq::platform::set_window_sink(
      [](const std::string& name, const std::string& text, pq::platform::Receipt) -> pq::Result<void> {
        sent().push_back({name, nullptr, text});
        return {};
      });
  pq::platform::listen_native("", [](const std::string& name, const json& payload) {
    if (sent().empty() || sent().back().name != name) fault(name + " reached native listeners only");
    sent().back().payload = payload;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto args = split_args({reinterpret_cast<const char*>(data), size});

  auto link = pq::platform::deep_link_from_args({"pelimor"}, args);
  if (link && (args.size() != 2 || *link != args[1] || !has_scheme(*link))) fault("took the link " + *link);

  sent().clear();
  const auto before = pq::platform::deep_link_current();
  pq::shell::on_second_instance(args, "/home/user");
  size_t at = 0;
  if (link) {
    if (sent().empty() || sent()[0].name != "deep-link://new-url") fault("the link was not announced first");
    same_list(sent()[0], {*link});
    if (pq::platform::deep_link_current() != link) fault("the current link is not the handed-over one");
    at = 1;
  } else if (pq::platform::deep_link_current() != before) {
    fault("the current link changed without a link");
  }
  if (sent().size() != at + 1 || sent()[at].name != "second-instance")
    fault("\"second-instance\" was not sent once, last");
  same_list(sent()[at], args);
  return 0;
}
