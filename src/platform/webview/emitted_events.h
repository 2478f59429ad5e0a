// Events emitted on any thread, in order, waiting for the main thread to file them into the
// windows. The main thread is woken once for a run of them and takes them a turn at a time, so
// a flood of output lines never holds it for the whole flood.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pq::platform {

class EmittedEvents {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
    std::shared_ptr<const void> receipt;  // kept until the windows have taken the event
  };

  // Any thread. True when nothing was waiting or being filed: the caller wakes the main thread.
  bool push(std::string name, std::string payload_json, std::shared_ptr<const void> receipt = nullptr);

  // Main thread. Hands the waiting events to `file` in order until none is left (false: the
  // next push wakes the main thread again) or `now()` has reached `until` (true: the rest
  // waits, in its order and ahead of later pushes, for the caller's next turn).
  bool file_until(gint64 until, const std::function<void(Event&)>& file,
                  const std::function<gint64()>& now = g_get_monotonic_time);

 private:
  std::mutex mutex_;
  std::deque<Event> events_;
  bool awake_ = false;
};

}  // namespace pq::platform
