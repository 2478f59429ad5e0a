// Events to the page and to native listeners. Emission may happen on any thread;
// delivery into windows happens on the GTK main thread, in emission order per
// emitting thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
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

// Held by an emitted event on its way to the pages, and dropped once every window that
// listens for it has taken it; empty for an emission that nothing waits on.
using Receipt = std::shared_ptr<const void>;

// Installed by the window layer: delivers one serialised event into every window
// that listens for the name. Without a sink only native listeners hear events.
using WindowSink =
    std::function<Result<void>(const std::string& name, const std::string& payload_json, Receipt receipt)>;
void set_window_sink(WindowSink sink);

// An emitter whose events on their way to the pages are bounded: `emit` waits while those it
// emitted earlier and no page has taken yet weigh `capacity` bytes of payload text, so a
// source faster than the pages waits for them (an event larger than the bound goes alone).
// Only for threads that may wait, never the main thread, which is the one that frees room.
class PacedEmitter {
 public:
  explicit PacedEmitter(std::size_t capacity);
  Result<void> emit(std::string_view name, const nlohmann::json& payload);
  // The weight of its events not yet taken.
  std::size_t in_flight() const;

 private:
  struct Flow {
    std::mutex mutex;
    std::condition_variable room;
    std::size_t capacity;
    std::size_t in_flight = 0;
  };
  std::shared_ptr<Flow> flow_;
};

}  // namespace pq::platform
