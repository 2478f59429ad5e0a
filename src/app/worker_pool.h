// Asynchronous tasks. The pool grows whenever every worker is busy, so a long wait
// (a sign-in poll, a download) never holds up another command; idle workers are reused
// and leave after a while.
#pragma once

#include <functional>

namespace pq::app {

void run_async(std::function<void()> task);

}  // namespace pq::app
