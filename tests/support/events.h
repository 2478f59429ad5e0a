// Events as native listeners hear them, recorded for a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pq::testing {

struct Event {
  std::string name;
  nlohmann::json payload;
  bool operator==(const Event&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Event& e) { return out << e.name << " " << e.payload.dump(); }

// Records every event emitted in this process while it lives.
class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<Event> events() const;
  std::vector<Event> named(const std::string& name) const;
  // The "message" of each event of the name.
  std::vector<std::string> messages(const std::string& name) const;
  // Wait (up to a generous limit, never asserted on) until the predicate holds.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(20)) const;
  bool wait_for_count(const std::string& name, size_t count) const;
  // The events once there are at least count of them, or when the limit passed.
  std::vector<Event> wait_for(size_t count) const;

 private:
  // Shared with the listener, which a reader thread may still be running after the recorder is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  int id_;
};

}  // namespace pq::testing
