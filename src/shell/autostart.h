// Bodies of toggle_auto_start, check_auto_start and debug_auto_start. They verify the
// state after a change, repeat failed attempts and wait fixed times between steps.
#pragma once

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/desktop/autostart_service.h"

namespace pq::shell {

using Wait = std::function<void(std::chrono::milliseconds)>;
// Sleeps the calling worker thread.
void sleep_wait(std::chrono::milliseconds duration);

Result<void> toggle_auto_start(platform::AutostartService& service, bool enable, const Wait& wait = sleep_wait);
Result<bool> check_auto_start(platform::AutostartService& service, const Wait& wait = sleep_wait);
nlohmann::json debug_auto_start(platform::AutostartService& service, const Wait& wait = sleep_wait,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits, as few as show it exactly.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace pq::shell
