// Asynchronous tasks. The pool grows whenever every worker is busy, so a long wait
// (a sign-in poll, a download) never holds up another command; idle workers are reused
// and leave after a while. A flood of calls cannot grow it beyond kMaxWorkers: tasks
// beyond wait for a worker in the order they came. Tasks queued at once wake workers one
// after another rather than one each, so short ones share the first workers to come.
#pragma once

#include <cstddef>
#include <functional>

namespace pq::app {

inline constexpr size_t kMaxWorkers = 128;

void run_async(std::function<void()> task);

}  // namespace pq::app
