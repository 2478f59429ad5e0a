/*
 * Checks the two ways of handing a function to the main thread: posting it and going on, or
 * waiting until it has run. Worker threads hand functions over while the test, on the main thread,
 * turns the GLib main context by hand, so nothing handed over runs until the test lets it.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/webview/main_queue.h"

namespace {

TEST(MainQueue, KeepsEachThreadsOrderAndRunsOnTheMainThread) {
  constexpr int kThreads = 6, kEach = 300;
  const auto main_id = std::this_thread::get_id();
  std::map<int, std::vector<int>> seen;
  bool off_main = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // t and i are copied because the function runs after the loop has moved on. The shared
        // results need no lock as long as the functions run on the main thread, which off_main
        // checks.
        pq::platform::post_to_main([&, t, i] {
          off_main = off_main || std::this_thread::get_id() != main_id;
          seen[t].push_back(i);
        });
      }
    });
  }
  size_t total = 0;
  // Ends once all 6 * 300 = 1800 functions have run; each turn blocks until there is work.
  while (total < kThreads * kEach) {
    g_main_context_iteration(nullptr, TRUE);
    total = 0;
    for (auto& [t, items] : seen) total += items.size();
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(off_main);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(MainQueue, RunOnMainWaitsForTheMainThreadAndRunsInlineThere) {
  int inline_value = 0;
  // No main context is turned here, so a queued function would leave the value at 0.
  pq::platform::run_on_main([&] { inline_value = 1; });
  EXPECT_EQ(inline_value, 1);

  std::atomic<bool> returned{false};
  std::atomic<bool> returned_before_run{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    pq::platform::run_on_main([&] {
      ran_on = std::this_thread::get_id();
      // Sees true if the worker got past run_on_main before its function ran.
      returned_before_run = returned.load();
    });
    returned = true;
  });
  // The main thread runs nothing for a while: a worker that is made to wait stays inside.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned) << "run_on_main returned before the main thread ran the function";
  while (ran_on == std::thread::id()) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  EXPECT_FALSE(returned_before_run);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
