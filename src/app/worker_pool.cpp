#include "app/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pq::app {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(10);

// Workers are woken one at a time: a worker that takes a task while more are queued wakes
// the next before it runs its own, so a long task never holds up the queue, and a burst of
// short tasks is run by the few workers that get there first rather than by one woken
// thread per task. The worker that went idle last is woken first, so the same few workers
// serve the bursts and the rest, left waiting, leave after their idle lifetime.
struct IdleWorker {
  std::condition_variable wake;
  bool woken = false;
};

struct Pool {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  std::vector<IdleWorker*> idle;  // the latest to wait last
  size_t searching = 0;           // awake and on their way to the queue
  size_t workers = 0;
};

// Never destroyed: detached workers may still be waiting on it while the process exits.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "异步任务异常结束: %s\n", e.what());
  } catch (...) {
    std::fputs("异步任务异常结束\n", stderr);
  }
}

void worker();

// Makes sure some worker is on its way to the queue, or that none need be: with every
// worker busy at the limit, queued tasks wait in order for one to finish. False only when a
// new thread was needed and could not start.
bool send_searcher(Pool& p) {
  if (p.searching > 0) return true;
  if (!p.idle.empty()) {
    IdleWorker* next = p.idle.back();
    p.idle.pop_back();
    next->woken = true;
    ++p.searching;
    next->wake.notify_one();
    return true;
  }
  if (p.workers >= kMaxWorkers) return true;
  try {
    std::thread(worker).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "无法创建工作线程: %s\n", e.what());
    return false;
  }
  ++p.workers;
  ++p.searching;
  return true;
}

void worker() {
  Pool& p = pool();
  IdleWorker me;
  std::unique_lock lock(p.mutex);
  for (;;) {
    if (!p.queue.empty()) {
      auto task = std::move(p.queue.front());
      p.queue.pop_front();
      --p.searching;
      if (!p.queue.empty()) send_searcher(p);
      lock.unlock();
      run_guarded(task);
      task = nullptr;
      lock.lock();
      ++p.searching;
      continue;
    }
    --p.searching;
    me.woken = false;
    p.idle.push_back(&me);
    // Whoever wakes this worker takes it off the idle list and counts it as searching.
    if (!me.wake.wait_for(lock, kIdleLifetime, [&] { return me.woken; })) {
      p.idle.erase(std::find(p.idle.begin(), p.idle.end(), &me));
      --p.workers;
      return;
    }
  }
}

}  // namespace

void run_async(std::function<void()> task) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  p.queue.push_back(std::move(task));
  if (send_searcher(p)) return;
  auto last = std::move(p.queue.back());
  p.queue.pop_back();
  lock.unlock();
  run_guarded(last);
}

}  // namespace pq::app
