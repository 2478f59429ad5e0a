// Events to the page and to native listeners. Emission may happen on any thread;
// delivery into windows happens on the GTK main thread, in emission order per
// emitting thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pq::platform {

// Letters and digits of any script, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// Checks the name, serialises the payload once, hands it to every window that listens
// for the name, then calls the native listeners for the name on this thread.
// Error text for a bad name: "only alphanumeric, '-', '/', ':', '_' permitted for event names: <name>".
Result<void> emit(std::string_view name, const nlohmann::json& payload);

using NativeListener = std::function<void(const std::string& name, const nlohmann::json& payload)>;
// Returns an id for unlisten_native. An empty name listens to every event (tests use this).
int listen_native(std::string name, NativeListener listener);
void unlisten_native(int id);

// Installed by the window layer: delivers one serialised event into every window
// that listens for the name. Without a sink only native listeners hear events.
using WindowSink = std::function<Result<void>(const std::string& name, const std::string& payload_json)>;
void set_window_sink(WindowSink sink);

}  // namespace pq::platform
