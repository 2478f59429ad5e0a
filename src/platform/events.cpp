/*
 * Checks an event's name, then passes the event to the window sink as JSON text and after that to
 * the matching native listeners on the emitting thread. One mutex guards the sink and the listener
 * table, and emit holds it only while copying from them.
 */
#include "platform/events.h"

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
  for (const char* p = name.data(); p < end; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!g_unichar_isalnum(c)) return false;
  }
  return true;
}

Result<void> emit(std::string_view name, const nlohmann::json& payload) {
  if (!is_valid_event_name(name)) {
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name));
  }
  const std::string event(name);
  WindowSink sink;
  std::vector<NativeListener> natives;
  {
    // The sink and listeners are copied under the lock and called after it, so a listener may
    // itself emit, listen or unlisten without deadlock. One removed after the copy still gets this
    // event.
    std::lock_guard lock(listeners().mutex);
    sink = listeners().sink;
    // Ids only grow, so map order is the order of registration.
    for (auto& [id, entry] : listeners().by_id) {
      if (entry.first.empty() || entry.first == event) natives.push_back(entry.second);
    }
  }
  if (sink) {
    // Invalid UTF-8 in the payload is replaced; by default dump would throw.
    auto delivered = sink(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // A failing sink ends the emission before the native listeners hear of it.
    if (!delivered) return delivered;
  }
  for (auto& listener : natives) listener(event, payload);
  return {};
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
