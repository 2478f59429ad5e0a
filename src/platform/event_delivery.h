// Events into windows: each window's page takes the events it listens for in batches,
// one batch evaluated at a time, so the page's answers to calls never queue behind a
// flood of events. Main thread only, except where it says otherwise.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace pq::platform {

struct WindowState;

// The listeners of the page a window shows, and the deliveries waiting for it.
struct PageEvents {
  // Event name to handler ids, and the origin that made them.
  std::map<std::string, std::set<long long>> listeners;
  std::string listener_origin;
  struct Delivery {
    std::string name;
    std::string ids;  // the handler ids listening when the event arrived, comma-separated
    std::string origin;
    std::string payload_json;
  };
  std::deque<Delivery> deliveries;
  bool delivering = false;
  // Follows how fast the page takes them; a burst starts with more than one.
  std::size_t batch = 64;

  bool listens(const std::string& name) const;
};

// Delivers one event into one window's top frame when its page listens for the name.
void deliver_event(WindowState& state, const std::string& name, const std::string& payload_json);

// Makes every emission (from any thread) reach every listening window on the main thread.
void install_window_sink();

}  // namespace pq::platform
