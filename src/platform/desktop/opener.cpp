/*
 * Hands an address from the page to the desktop's default handler if its scheme is allowed.
 * open_url makes the check itself before launching, so its callers need not; the command handler
 * reads the argument and turns the result into a reply.
 */
#include "platform/desktop/opener.h"

#include <gio/gio.h>

#include <string_view>

#include "platform/common/args.h"
#include "platform/webview/bridge.h"
#include "platform/webview/descriptor.h"

namespace pq::platform {

using nlohmann::json;

namespace {

// "<scheme>:*" or "<scheme>://*"; empty for a pattern of another form.
std::string_view pattern_scheme(std::string_view pattern) {
  const auto colon = pattern.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  const std::string_view rest = pattern.substr(colon + 1);
  return rest == "*" || rest == "//*" ? pattern.substr(0, colon) : std::string_view();
}

}  // namespace

Result<void> check_openable(const std::vector<std::string>& allowed, const std::string& url) {
  // Text that does not parse as a URI gets no scheme and is refused below.
  const char* scheme =
      g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr) ? g_uri_peek_scheme(url.c_str()) : nullptr;
  if (scheme) {
    for (const auto& pattern : allowed) {
      // Copied into a string because g_ascii_strcasecmp needs a terminating NUL, which a
      // string_view does not promise.
      const std::string named(pattern_scheme(pattern));
      if (!named.empty() && g_ascii_strcasecmp(scheme, named.c_str()) == 0) return {};
    }
  }
  return fail("打开链接失败: 不允许打开该地址: " + url);
}

Result<void> check_openable(const std::string& url) { return check_openable(descriptor().scopes.opener_allow, url); }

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
