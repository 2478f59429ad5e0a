/*
 * Sends commands from a small test table through the dispatcher, and plain tasks through the
 * worker pool, to check where they run, how often they answer and in what order they finish.
 * Answers gathers replies from whichever thread gives them and lets the test thread wait for a
 * number of them. Commands that must stay busy block on a named gate, and pool tasks block on a
 * shared future, until the test lets them go. Tasks hold references to the test's locals, so a
 * test has to wait for its tasks before those locals go away.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/worker_pool.h"
#include "test_table.h"

namespace {

using pq::app::json;
namespace testing_ = pq::app::testing;

// Fixes the table to the tests' own, so the cases below give only a name, arguments and a reply.
bool dispatch_command(const std::string& name, const json& arguments, pq::platform::Reply reply) {
  return pq::app::dispatch_command(testing_::table(), name, arguments, std::move(reply));
}

// Collects the answers of one call and notices a second answer.
struct Answers {
  // Guards both vectors, since replies of async commands arrive on worker threads while the test
  // thread counts.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<pq::Result<json>> results;
  std::vector<std::string> threads;

  pq::platform::Reply reply() {
    // The reply keeps a bare pointer to this object, so the object must outlive each command still
    // due to answer. Notifying under the lock means a waiter cannot go on, and destroy the
    // condition variable, before the notify is done.
    return [this](pq::Result<json> result) {
      std::lock_guard lock(mutex);
      results.push_back(std::move(result));
      threads.push_back(testing_::thread_tag());
      arrived.notify_all();
    };
  }
  // Returns false after 30 seconds. Answers that came before the call count as well, and more than
  // `count` also satisfies it, so a surplus answer has to be looked for with count().
  bool wait(size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return results.size() >= count; });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

TEST(Dispatcher, UnknownNamesAreNotHandledAndNotAnswered) {
  Answers answers;
  // Near misses of `sync_echo` by case, trailing space and prefix show that names are matched
  // whole and exactly.
  for (const char* name : {"get_frpc_status", "Sync_echo", "sync_echo ", "", "sync"}) {
    EXPECT_FALSE(dispatch_command(name, json::object(), answers.reply())) << name;
  }
  std::this_thread::yield();
  EXPECT_EQ(answers.count(), 0u);
}

TEST(Dispatcher, SyncCommandIsAnsweredOnTheCallingThreadBeforeReturning) {
  Answers answers;
  // The undeclared key `extra` does not make the call fail.
  ASSERT_TRUE(dispatch_command("sync_echo", json{{"value", {1, "二"}}, {"extra", true}}, answers.reply()));
  // No wait is needed: the answer is already there when dispatch returns, and this thread gave it,
  // so reading `results` without the lock is fine.
  ASSERT_EQ(answers.count(), 1u);
  ASSERT_TRUE(answers.results[0]) << answers.results[0].error();
  EXPECT_EQ(answers.results[0].value()["value"], (json{1, "二"}));
  EXPECT_EQ(answers.results[0].value()["thread"], testing_::thread_tag());

  // Argument errors and body errors of a sync command are answered before the return too.
  ASSERT_TRUE(dispatch_command("sync_echo", json::object(), answers.reply()));
  // Even a failing command makes dispatch return true; the result says only that the name was
  // found, and the failure goes through the reply.
  ASSERT_TRUE(dispatch_command("sync_fail", json::object(), answers.reply()));
  ASSERT_EQ(answers.count(), 3u);
  EXPECT_EQ(answers.results[1].error(),
            "invalid args `value` for command `sync_echo`: command sync_echo missing required key value");
  EXPECT_EQ(answers.results[2].error(), "测试失败: sync");
}

TEST(Dispatcher, RowsOfEverySubsystemTableAreDispatched) {
  Answers answers;
  ASSERT_TRUE(dispatch_command("access_row", json::object(), answers.reply()));
  ASSERT_TRUE(dispatch_command("update_row", json::object(), answers.reply()));
  ASSERT_TRUE(dispatch_command("async_thread", json::object(), answers.reply()));
  ASSERT_TRUE(answers.wait(3));
  // Two of the three rows are async, so their answers come in no fixed order. A set lets the check
  // ignore it.
  std::set<json> values;
  for (auto& result : answers.results) values.insert(result.value());
  EXPECT_TRUE(values.count("access") && values.count("update"));
  EXPECT_EQ(answers.count(), 3u);
}

TEST(Dispatcher, AsyncCommandRunsOnAWorkerAndIsAnsweredOnce) {
  Answers answers;
  ASSERT_TRUE(dispatch_command("async_thread", json::object(), answers.reply()));
  ASSERT_TRUE(answers.wait(1));
  // The body answers with the tag of the thread it ran on, which must not be this one. The next
  // line shows that the reply is called on that same worker.
  EXPECT_NE(answers.results[0].value(), testing_::thread_tag());
  EXPECT_EQ(answers.threads[0], answers.results[0].value());

  // A body that throws still answers, once, with an error.
  ASSERT_TRUE(dispatch_command("async_throw", json::object(), answers.reply()));
  ASSERT_TRUE(answers.wait(2));
  ASSERT_FALSE(answers.results[1]);
  EXPECT_NE(answers.results[1].error().find("boom"), std::string::npos);

  // An async argument error is answered from the task.
  ASSERT_TRUE(dispatch_command("wait_gate", json{{"gate", 7}}, answers.reply()));
  ASSERT_TRUE(answers.wait(3));
  EXPECT_EQ(answers.results[2].error(),
            "invalid args `gate` for command `wait_gate`: invalid type: integer `7`, expected a string");
  // Leaves time for a second answer to one of the three commands to show before the final count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.count(), 3u);
}

TEST(Dispatcher, SlowAsyncCommandsDoNotHoldUpAThirdAndFinishInTheirOwnOrder) {
  Answers answers;
  // The gates are shared by the whole process, so the count is taken relative to the waiters
  // already there.
  const int before = [] {
    std::lock_guard lock(testing_::gates().mutex);
    return testing_::gates().waiting;
  }();
  ASSERT_TRUE(dispatch_command("wait_gate", json{{"gate", "slow-1"}}, answers.reply()));
  ASSERT_TRUE(dispatch_command("wait_gate", json{{"gate", "slow-2"}}, answers.reply()));
  // Both slow commands must really be blocked inside their bodies before the third is sent.
  // Otherwise the third could finish first without showing anything about blocked workers.
  ASSERT_TRUE(testing_::gates().wait_for_waiters(before + 2));

  ASSERT_TRUE(dispatch_command("async_thread", json::object(), answers.reply()));
  ASSERT_TRUE(answers.wait(1)) << "the third command waited for the two slow ones";
  EXPECT_EQ(answers.count(), 1u);

  // The gates open in the reverse of the sending order, so slow-2 answering before slow-1 shows
  // that answers follow completion.
  testing_::gates().open("slow-2");
  ASSERT_TRUE(answers.wait(2));
  EXPECT_EQ(answers.results[1].value(), "slow-2");
  testing_::gates().open("slow-1");
  ASSERT_TRUE(answers.wait(3));
  EXPECT_EQ(answers.results[2].value(), "slow-1");
}

TEST(WorkerPool, ManyBlockedTasksAllRunAtOnce) {
  constexpr int kBlocked = 40;
  std::atomic<int> started{0};
  std::promise<void> release;
  // Each task copies the shared future, while the counters and promises are captured by reference.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> all_started;
  std::atomic<int> finished{0};
  for (int i = 0; i < kBlocked; ++i) {
    pq::app::run_async([&, released] {
      // The increment gives each task its own number, so exactly one sees 40 and the promise is
      // set once; setting it twice would throw.
      if (++started == kBlocked) all_started.set_value();
      released.wait();
      ++finished;
    });
  }
  auto started_all = all_started.get_future();
  // No task ends before the release, so with fewer than 40 workers the remaining tasks would stay
  // queued and this wait would time out.
  ASSERT_EQ(started_all.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "only " << started.load() << " of " << kBlocked << " blocked tasks got a worker";
  release.set_value();

  // The workers that were freed take new work again.
  std::promise<void> later;
  pq::app::run_async([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Polls for up to 30 seconds, 3000 times 10 ms, so that the tasks are through with `finished`
  // before it goes out of scope.
  for (int i = 0; i < 3000 && finished < kBlocked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished.load(), kBlocked);
}

// A pool grown by a burst of blocked tasks serves later rounds of short tasks with the
// workers that went idle last: the others are left waiting (and leave in time), so a round
// never reaches more workers than it has tasks, however many rounds there are.
TEST(WorkerPool, RoundsOfShortTasksAfterABurstKeepToTheLatestIdleWorkers) {
  constexpr int kGrown = 24;
  constexpr int kPerRound = 6;
  std::atomic<int> started{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> all_started;
  for (int i = 0; i < kGrown; ++i) {
    pq::app::run_async([&, released] {
      if (++started == kGrown) all_started.set_value();
      released.wait();
    });
  }
  ASSERT_EQ(all_started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  // Gives the 24 released workers time to go idle; a round started sooner could meet workers still
  // finishing the burst.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::mutex mutex;
  // Gathers the distinct workers over all 100 rounds, 600 tasks in total.
  std::set<std::thread::id> workers;
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> left{kPerRound};
    std::promise<void> done;
    for (int i = 0; i < kPerRound; ++i) {
      pq::app::run_async([&] {
        {
          std::lock_guard lock(mutex);
          workers.insert(std::this_thread::get_id());
        }
        // The worker id is stored before the countdown, so when the last of the six sets the
        // promise, all ids of the round are in the set.
        if (--left == 0) done.set_value();
      });
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Every worker of the round back to waiting before the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Were the longest idle worker taken first, the rounds would rotate through the 24 grown workers
  // and the set would grow past six.
  EXPECT_LE(workers.size(), size_t(kPerRound)) << "rounds reached workers beyond the latest idle ones";
}

TEST(WorkerPool, AFloodOfBlockedTasksGetsAtMostTheLimitOfWorkersAndAllFinish) {
  const size_t limit = pq::app::kMaxWorkers;
  // Forty tasks more than the limit have to wait in the queue until blocked ones are released.
  const size_t total = limit + 40;
  std::atomic<size_t> running{0}, most{0}, finished{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (size_t i = 0; i < total; ++i) {
    pq::app::run_async([&, released] {
      size_t now = ++running;
      // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`:
      // with now 7 and seen 5, another task storing 8 makes the exchange fail, seen becomes 8 and
      // the loop ends.
      for (size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      // Counted last, so once `finished` reaches the total no task touches the other counters
      // again.
      ++finished;
    });
  }
  for (int i = 0; i < 3000 && running < limit; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(running.load(), limit);
  // Time for any worker beyond the limit to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The peak is compared rather than the present count, so even a brief excess over the limit
  // would be caught.
  EXPECT_EQ(most.load(), limit);
  release.set_value();
  for (int i = 0; i < 3000 && finished < total; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished.load(), total) << "the waiting tasks run once workers are free";
}

}  // namespace
