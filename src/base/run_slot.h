// A job that must never run twice at once holds its slot for as long as it runs; a second
// start while the slot is held gets none and is refused by its caller.
#pragma once

#include <atomic>

namespace pq {

class RunSlot {
 public:
  explicit RunSlot(std::atomic<bool>& running) : running_(running), held_(!running.exchange(true)) {}
  ~RunSlot() {
    if (held_) running_.store(false);
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::atomic<bool>& running_;
  bool held_;
};

}  // namespace pq
