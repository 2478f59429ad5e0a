/*
 * Collects native events into a mutex-guarded list that a test can read or wait on. The
 * constructor's listener appends and notifies under the lock; the waits sleep on the same
 * condition variable, and the readers filter a copy, so no lock is held while they work.
 */
#include "support/events.h"

#include "platform/webview/events.h"

namespace pq::testing {

EventRecorder::EventRecorder() {
  id_ = platform::listen_native("", [state = state_](const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lock(state->mutex);
    state->events.push_back({name, payload});
    state->changed.notify_all();
  });
}

EventRecorder::~EventRecorder() { platform::unlisten_native(id_); }

std::vector<Event> EventRecorder::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::vector<Event> EventRecorder::named(const std::string& name) const {
  std::vector<Event> out;
  for (auto& e : events()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::vector<std::string> EventRecorder::messages(const std::string& name) const {
  std::vector<std::string> out;
  // Throws if an event of this name has no "message" or one that is not a string.
  for (const auto& e : named(name)) out.push_back(e.payload.at("message").get<std::string>());
  return out;
}

bool EventRecorder::wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                               std::chrono::seconds limit) const {
  std::unique_lock lock(state_->mutex);
  // `done` runs with the mutex held, so it must not call events() or named() on this recorder: the
  // mutex is not recursive.
  return state_->changed.wait_for(lock, limit, [&] { return done(state_->events); });
}

bool EventRecorder::wait_for_count(const std::string& name, size_t count) const {
  return wait_until([&](const std::vector<Event>& events) {
    size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n >= count;
  });
}

std::vector<Event> EventRecorder::wait_for(size_t count) const {
  // The result is dropped: after a timeout the caller simply gets fewer than `count` events.
  wait_until([&](const std::vector<Event>& events) { return events.size() >= count; });
  return events();
}

}  // namespace pq::testing
