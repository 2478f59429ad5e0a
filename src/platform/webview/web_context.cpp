#include "platform/webview/web_context.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/environment.h"
#include "platform/common/user_folders.h"
#include "platform/webview/descriptor.h"
#include "platform/webview/main_queue.h"
#include "platform/webview/page_scheme.h"
#include "platform/webview/window.h"

namespace pq::platform {
namespace {

struct Context {
  std::mutex hooks_mutex;
  std::vector<std::function<void(WebKitWebContext*)>> hooks;
  WebKitWebContext* context = nullptr;
  bool automation = false;
};

Context& state() {
  static Context instance;
  return instance;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) {
  WindowState* main = find_window(descriptor().main_window_label());
  if (!main) {
    auto windows = all_windows();
    return windows.empty() ? nullptr : windows.front()->view;
  }
  return main->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const Descriptor& d = descriptor();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, d.product_name.empty() ? "app" : d.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(d.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

// The web process paints the page's tiles on the CPU unless the user's environment says
// otherwise. One window of mostly still controls gains nothing from GPU painting, whose
// texture and glyph caches are the largest part of the web process's memory; composition
// (and with it the backdrop blurs) stays on the GPU.
void prefer_cpu_painting() {
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (!env_read(kCpuPainting)) (void)env_write(kCpuPainting, "1");
}

// How often each web process measures its own memory against its limit. The measurement reads
// the process's whole list of mappings, about 26 ms of CPU for this page; at the engine's 30 s
// it was most of what the page cost while idle. The system's memory pressure, which the engine
// watches from the program's own process every second, still reaches the web process at once.
constexpr double kOwnMemoryCheckSeconds = 120;

}  // namespace

Result<WebsiteFolders> website_folders() {
  auto data = user_data_home();
  if (!data) return fail(data.error());
  auto cache = user_cache_home();
  if (!cache) return fail(cache.error());
  const std::string& id = descriptor().identifier.empty() ? std::string("app") : descriptor().identifier;
  return WebsiteFolders{data.value() / id / "webview", cache.value() / id / "webview"};
}

WebKitWebContext* web_context() {
  Context& s = state();
  if (s.context) return s.context;
  // Read by the web process, which inherits the environment when the context starts it.
  prefer_cpu_painting();
  // Without a home folder nothing is kept, rather than kept somewhere that moves.
  auto folders = website_folders();
  g_autoptr(WebKitWebsiteDataManager) manager =
      folders ? webkit_website_data_manager_new("base-data-directory", folders->data.c_str(), "base-cache-directory",
                                                folders->cache.c_str(), nullptr)
              : webkit_website_data_manager_new_ephemeral();
  g_autoptr(WebKitMemoryPressureSettings) memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kOwnMemoryCheckSeconds);
  s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", memory, nullptr));
  // One page from one in-process scheme: nothing is worth the engine's resource caches.
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_page_scheme(s.context, descriptor().page_scheme);

  const char* automation = std::getenv("PQ_AUTOMATION");
  s.automation = automation && std::string(automation) == "1";
  if (s.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  std::vector<std::function<void(WebKitWebContext*)>> hooks;
  {
    std::lock_guard lock(s.hooks_mutex);
    hooks = s.hooks;
  }
  for (auto& hook : hooks) hook(s.context);
  return s.context;
}

bool automation_enabled() { return state().automation; }

void on_web_context(std::function<void(WebKitWebContext*)> hook) {
  WebKitWebContext* existing = nullptr;
  {
    std::lock_guard lock(state().hooks_mutex);
    existing = state().context;
    if (!existing) state().hooks.push_back(hook);
  }
  if (existing) run_on_main([&] { hook(existing); });
}

}  // namespace pq::platform
