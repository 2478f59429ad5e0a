/*
 * Checks an event's name, then gives its JSON text to the installed sink and its original value to
 * the matching native listeners, in that order on the calling thread. Plain and paced emission
 * share this path and differ in the receipt: the paced one counts payload bytes in a flow shared
 * with its receipts, and blocks until dropped receipts make room.
 */
#include "platform/webview/events.h"

#include <glib.h>

#include <map>
#include <mutex>
#include <vector>

namespace pq::platform {
namespace {

struct Listeners {
  std::mutex mutex;
  std::map<int, std::pair<std::string, NativeListener>> by_id;
  int next_id = 1;
  WindowSink sink;
};

Listeners& listeners() {
  static Listeners instance;
  return instance;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  const char* end = name.data() + name.size();
  // Stepping by g_utf8_next_char trusts each lead byte, so the text has to pass validation first.
  for (const char* p = name.data(); p < end; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!g_unichar_isalnum(c)) return false;
  }
  return true;
}

namespace {

// `receipt_for` makes the receipt of the serialised payload, waiting if it has to.
Result<void> emit_with(std::string_view name, const nlohmann::json& payload,
                       const std::function<Receipt(std::size_t weight)>& receipt_for) {
  if (!is_valid_event_name(name)) {
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name));
  }
  const std::string event(name);
  WindowSink sink;
  std::vector<NativeListener> natives;
  {
    // Sink and listeners are copied out so they run without the lock: a listener may add or remove
    // listeners, and one removed meanwhile can still get this event.
    std::lock_guard lock(listeners().mutex);
    sink = listeners().sink;
    for (auto& [id, entry] : listeners().by_id) {
      if (entry.first.empty() || entry.first == event) natives.push_back(entry.second);
    }
  }
  if (sink) {
    // Invalid UTF-8 in the payload becomes replacement characters; the default handler would
    // throw.
    std::string json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Receipt receipt = receipt_for ? receipt_for(json.size()) : nullptr;
    auto delivered = sink(event, json, std::move(receipt));
    // A failing sink ends the emission here, before native listeners hear it.
    if (!delivered) return delivered;
  }
  for (auto& listener : natives) listener(event, payload);
  return {};
}

}  // namespace

Result<void> emit(std::string_view name, const nlohmann::json& payload) { return emit_with(name, payload, nullptr); }

PacedEmitter::PacedEmitter(std::size_t capacity) : flow_(std::make_shared<Flow>()) { flow_->capacity = capacity; }

Result<void> PacedEmitter::emit(std::string_view name, const nlohmann::json& payload) {
  return emit_with(name, payload, [flow = flow_](std::size_t weight) -> Receipt {
    std::unique_lock lock(flow->mutex);
    // With capacity 100 and 60 in flight, a weight of 40 passes and 50 waits. A weight of 500
    // waits until nothing is in flight, as it could never fit otherwise.
    flow->room.wait(lock, [&] { return flow->in_flight == 0 || flow->in_flight + weight <= flow->capacity; });
    flow->in_flight += weight;
    // The receipt points at the flow only to be non-empty; its deleter gives the room back.
    return Receipt(flow.get(), [flow, weight](const void*) {
      std::lock_guard lock(flow->mutex);
      flow->in_flight -= weight;
      // Waiters carry different weights, so all are woken to check whether theirs now fits.
      flow->room.notify_all();
    });
  });
}

std::size_t PacedEmitter::in_flight() const {
  std::lock_guard lock(flow_->mutex);
  return flow_->in_flight;
}

int listen_native(std::string name, NativeListener listener) {
  std::lock_guard lock(listeners().mutex);
  int id = listeners().next_id++;
  listeners().by_id.emplace(id, std::make_pair(std::move(name), std::move(listener)));
  return id;
}

void unlisten_native(int id) {
  std::lock_guard lock(listeners().mutex);
  listeners().by_id.erase(id);
}

void set_window_sink(WindowSink sink) {
  std::lock_guard lock(listeners().mutex);
  listeners().sink = std::move(sink);
}

}  // namespace pq::platform
