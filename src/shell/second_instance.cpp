/*
 * Takes a later start's arguments through the URL-scheme stage first and then reports them to the
 * page as an event; both stages get the same unchanged list, and the working directory goes
 * unused.
 */
#include "shell/second_instance.h"

#include <cstdio>

#include <glib.h>

#include "platform/common/console.h"
#include "platform/common/debug_text.h"
#include "platform/desktop/deep_link.h"
#include "platform/webview/events.h"

namespace pq::shell {
void handle_second_instance(const std::vector<std::string>& args, const std::string&) {
  platform::print_line("新实例参数: " + platform::debug_list(args));
  (void)platform::emit("second-instance", nlohmann::json(args));
}

void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  platform::deep_link_handle_args(args);
  handle_second_instance(args, cwd);
}

}  // namespace pq::shell
