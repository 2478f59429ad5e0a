// Events into windows: each window's page takes the events it listens for in batches,
// one batch evaluated at a time, so the page's answers to calls never queue behind a
// flood of events. Main thread only, except where it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace pq::platform {

struct WindowState;

// Pacing of the batches: how long one may keep the page busy, the most and the first number
// of events in one, and how long a page left alone is taken to have forgotten the last pace.
// A page spends a fixed time per batch, its task, besides its time per event: batches large
// enough make that fixed part small per event.
constexpr std::int64_t kDeliveryBudgetUs = 30000;
constexpr std::size_t kMaxDeliveryBatch = 2048;
constexpr std::size_t kFirstDeliveryBatch = 64;
constexpr std::int64_t kFreshBurstUs = 1000000;

// The size of the batch after one of `count` events that kept the page busy `spent_us`: as many
// as fit the budget at that pace, but at most half as many again and at most four times as
// many. One slow batch (a collection, the page's own work finishing in it) says little of the
// next, and one quick batch at the clock's coarse steps says little of a far larger one.
std::size_t next_batch_size(std::size_t count, std::int64_t spent_us);

// The size of the first batch of a burst that starts `idle_us` after the last batch ended: the
// pace of a burst long past (often a slow batch while the page was still starting) is not
// the page's pace now.
std::size_t burst_batch_size(std::size_t batch, std::int64_t idle_us);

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
    std::shared_ptr<const void> receipt;  // given back once the page has taken the event
  };
  std::deque<Delivery> deliveries;
  bool delivering = false;
  // Follows how fast the page takes them; a burst starts with more than one.
  std::size_t batch = kFirstDeliveryBatch;
  // When the page last finished a batch (monotonic microseconds).
  std::int64_t last_batch_end_us = 0;

  bool listens(const std::string& name) const;
};

// Delivers one event into one window's top frame when its page listens for the name; the
// receipt is kept until the page's batch that carries the event has been taken.
void deliver_event(WindowState& state, const std::string& name, const std::string& payload_json,
                   std::shared_ptr<const void> receipt = nullptr);

// Makes every emission (from any thread) reach every listening window on the main thread.
void install_window_sink();

}  // namespace pq::platform
