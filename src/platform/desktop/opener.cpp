#include "platform/desktop/opener.h"

#include <gio/gio.h>

#include "platform/common/args.h"
#include "platform/webview/bridge.h"

namespace pq::platform {

using nlohmann::json;

Result<void> check_openable(const std::string& url) {
  const char* scheme =
      g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr) ? g_uri_peek_scheme(url.c_str()) : nullptr;
  if (scheme) {
    for (const char* allowed : {"mailto", "tel", "http", "https"}) {
      if (g_strcmp0(scheme, allowed) == 0) return {};
    }
  }
  return fail("打开链接失败: 不允许打开该地址: " + url);
}

Result<void> open_url(const std::string& url) {
  if (auto allowed = check_openable(url); !allowed) return allowed;
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return fail(std::string("打开链接失败: ") + error->message);
  }
  return {};
}

void register_opener_service() {
  register_service_command("plugin:opener|open_url", [](const CallContext&, const json& args, Reply reply) {
    auto url = Args("open_url", args).text("url");
    if (!url) return reply(fail(url.error()));
    auto opened = open_url(url.value());
    reply(opened ? Result<json>(json(nullptr)) : Result<json>(fail(opened.error())));
  });
}

}  // namespace pq::platform
