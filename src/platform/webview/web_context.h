// The one web context every web view shares: persistent website data under the user's
// folders, the page scheme, and WebDriver automation when PQ_AUTOMATION=1.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace pq::platform {

// Where the web context keeps the page's storage and its caches: "<identifier>/webview" in
// the user's data and cache folders.
struct WebsiteFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};
Result<WebsiteFolders> website_folders();

// Main thread only. Made on first use; the hooks of on_web_context run then.
WebKitWebContext* web_context();
// True when the context allows automation (web views are then made controlled by it).
bool automation_enabled();

// Called once with the web context, before the first web view is made (URI schemes,
// downloads, automation). From any thread; when the context exists already the hook
// runs at once on the main thread.
void on_web_context(std::function<void(WebKitWebContext*)> hook);

}  // namespace pq::platform
