/*
 * Queues events under one mutex, with a flag that spans the whole run: the first push sets it and
 * asks for a wake-up, and it clears under the same lock that finds the queue empty, so no push
 * slips in unannounced.
 */
#include "platform/webview/emitted_events.h"

#include <utility>

namespace pq::platform {

bool EmittedEvents::push(std::string name, std::string payload_json, std::shared_ptr<const void> receipt) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::move(name), std::move(payload_json), std::move(receipt)});
  return !std::exchange(awake_, true);
}

bool EmittedEvents::file_until(gint64 until, const std::function<void(Event&)>& file,
                               const std::function<gint64()>& now) {
  for (bool first = true;; first = false) {
    Event event;
    {
      std::lock_guard lock(mutex_);
      if (events_.empty()) {
        awake_ = false;
        return false;
      }
      // Every turn files at least one event, however late it starts.
      if (!first && now() >= until) return true;
      event = std::move(events_.front());
      events_.pop_front();
    }
    // The lock is released here, so `file` may push more events and emitting threads need not wait
    // for it.
    file(event);
  }
}

}  // namespace pq::platform
