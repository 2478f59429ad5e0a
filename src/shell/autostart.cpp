/*
 * Switches an autostart service on or off, checks its state and builds a diagnostic report,
 * without relying on a single answer from the service. The toggle and the check each run an
 * attempt helper up to three times and return the first success or the last failure. Pauses go
 * through the caller's Wait function, so the timing can be replaced without touching the logic.
 * The report takes its own five samples, with no retry, and records failed reads instead of
 * returning them.
 */
#include "shell/autostart.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace pq::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* text_of(bool value) { return value ? "true" : "false"; }

// Returns success without a change when the state already matches. That also helps a retry: if an
// earlier change took effect too late for its own verification, the next attempt ends here.
Result<void> toggle_attempt(platform::AutostartService& service, bool enable, const Wait& wait) {
  auto state = service.is_enabled();
  if (!state) return fail("检查状态失败: " + state.error());
  if (state.value() == enable) return {};
  auto changed = enable ? service.enable() : service.disable();
  if (!changed) return fail(std::string(enable ? "启用失败: " : "禁用失败: ") + changed.error());
  // Gives the change time to show before the state is read back.
  wait(200ms);
  auto now = service.is_enabled();
  if (!now) return fail("验证状态失败: " + now.error());
  if (now.value() != enable) {
    return fail(std::string("操作未生效: 目标状态 ") + text_of(enable) + " 但当前状态为 " + text_of(now.value()));
  }
  return {};
}

// Succeeds only when two reads 100 ms apart agree.
Result<bool> check_attempt(platform::AutostartService& service, const Wait& wait) {
  auto first = service.is_enabled();
  if (!first) return fail("检查状态失败: " + first.error());
  wait(100ms);
  auto second = service.is_enabled();
  if (!second) return fail("第二次检查失败: " + second.error());
  if (first.value() != second.value()) return fail("状态不稳定，请重试");
  return second.value();
}

}  // namespace

void sleep_wait(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Result<void> toggle_auto_start(platform::AutostartService& service, bool enable, const Wait& wait) {
  for (int attempts = 3;;) {
    auto result = toggle_attempt(service, enable, wait);
    // A third failure returns at once, so three failed attempts include two 500 ms waits, not
    // three.
    if (result || --attempts == 0) return result;
    wait(500ms);
  }
}

Result<bool> check_auto_start(platform::AutostartService& service, const Wait& wait) {
  for (int attempts = 3;;) {
    auto result = check_attempt(service, wait);
    if (result || --attempts == 0) return result;
    wait(200ms);
  }
}

json debug_auto_start(platform::AutostartService& service, const Wait& wait,
                      std::chrono::system_clock::time_point now) {
  json report = {{"platform", "linux"}, {"timestamp", rfc3339_utc(now)}, {"checks", json::array()}};
  std::vector<bool> states;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto state = service.is_enabled();
    if (state) {
      report["checks"].push_back({{"attempt", attempt}, {"enabled", state.value()}, {"success", true}});
      states.push_back(state.value());
    } else {
      report["checks"].push_back(
          {{"attempt", attempt}, {"enabled", nullptr}, {"error", state.error()}, {"success", false}});
    }
    if (attempt < 5) wait(100ms);
  }
  // Fewer than three successful reads out of five are too few to judge, so the state is reported
  // as null.
  if (states.size() < 3) {
    report["consistent"] = false;
    report["final_state"] = nullptr;
  } else {
    bool same = true;
    for (bool s : states) same = same && s == states.front();
    report["consistent"] = same;
    // This is the first successful sample even when the samples differ: false, true, true, true,
    // true gives consistent false and final_state false.
    report["final_state"] = static_cast<bool>(states.front());
  }
  return report;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  // Rounding down keeps the remainder non-negative before 1970 too: -0.25 s becomes second -1 plus
  // 750000000 ns, printed as ".750".
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[32] = "";
  // The coarsest unit is tested first, since a multiple of 1000000 is also one of 1000: 5000 ns
  // gives ".000005", 1500 ns gives ".000001500".
  if (nanos == 0) {
  } else if (nanos % 1000000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
  }
  return std::string(base) + fraction + "+00:00";
}

}  // namespace pq::shell
