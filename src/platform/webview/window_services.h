// The window, webview, event and process service commands of the bridge.
#pragma once

namespace pq::platform {

// Registers them once; later calls do nothing.
void register_window_services();

}  // namespace pq::platform
