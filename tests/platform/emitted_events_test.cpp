#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/webview/emitted_events.h"

namespace {

using pq::platform::EmittedEvents;

// A clock that moves one microsecond each time it is read.
struct StepClock {
  gint64 at = 0;
  gint64 operator()() { return ++at; }
};

std::vector<std::string> payloads_filed(EmittedEvents& events, gint64 until, StepClock& clock, bool& more) {
  std::vector<std::string> filed;
  more = events.file_until(
      until, [&](EmittedEvents::Event& e) { filed.push_back(e.payload_json); }, std::ref(clock));
  return filed;
}

TEST(EmittedEvents, ARunOfPushesWakesTheMainThreadOnceAndAgainAfterItWasFiled) {
  EmittedEvents events;
  EXPECT_TRUE(events.push("log", "1"));
  EXPECT_FALSE(events.push("log", "2"));
  StepClock clock;
  bool more = true;
  EXPECT_EQ(payloads_filed(events, 1000, clock, more), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(more);
  // Nothing waits and nothing is being filed: the next one wakes it again.
  EXPECT_TRUE(events.push("log", "3"));
  // While a turn is left over, pushes do not wake it: the leftover turn files them.
  EXPECT_FALSE(events.push("log", "4"));
}

TEST(EmittedEvents, ATurnEndsAtItsTimeAndTheRestKeepsItsPlaceAheadOfLaterPushes) {
  EmittedEvents events;
  for (int i = 0; i < 10; ++i) events.push("frpc-log-7", std::to_string(i));
  StepClock clock;
  bool more = false;
  const auto first = payloads_filed(events, 4, clock, more);
  EXPECT_TRUE(more);
  EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_FALSE(events.push("frpc-log-7", "later"));
  // A turn that starts past its time still files one event, so every turn moves on.
  const auto second = payloads_filed(events, 0, clock, more);
  EXPECT_TRUE(more);
  EXPECT_EQ(second, (std::vector<std::string>{"4"}));
  const auto rest = payloads_filed(events, clock.at + 1000, clock, more);
  EXPECT_FALSE(more);
  EXPECT_EQ(rest, (std::vector<std::string>{"5", "6", "7", "8", "9", "later"}));
}

TEST(EmittedEvents, KeepsTheOrderOfEachPushingThreadAndTheEventNames) {
  constexpr int kThreads = 4, kEach = 500;
  EmittedEvents events;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) events.push("frpc-log-" + std::to_string(t), std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  int filed = 0;
  events.file_until(G_MAXINT64, [&](EmittedEvents::Event& e) {
    const int t = std::stoi(e.name.substr(std::string("frpc-log-").size()));
    EXPECT_EQ(e.payload_json, std::to_string(next[t]++)) << e.name;
    ++filed;
  });
  EXPECT_EQ(filed, kThreads * kEach);
}

}  // namespace
