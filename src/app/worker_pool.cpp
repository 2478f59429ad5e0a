#include "app/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace pq::app {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(10);

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  size_t idle = 0;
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

void worker() {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  for (;;) {
    ++p.idle;
    bool got = p.wake.wait_for(lock, kIdleLifetime, [&] { return !p.queue.empty(); });
    --p.idle;
    if (!got) {
      --p.workers;
      return;
    }
    auto task = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    run_guarded(task);
    task = nullptr;
    lock.lock();
  }
}

}  // namespace

void run_async(std::function<void()> task) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  p.queue.push_back(std::move(task));
  // Every queued task needs a worker of its own; a busy worker may stay busy for minutes.
  if (p.queue.size() <= p.idle || p.workers >= kMaxWorkers) {
    p.wake.notify_one();
    return;
  }
  try {
    std::thread(worker).detach();
    ++p.workers;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "无法创建工作线程: %s\n", e.what());
    if (p.idle > 0) {
      p.wake.notify_one();
      return;
    }
    auto last = std::move(p.queue.back());
    p.queue.pop_back();
    lock.unlock();
    run_guarded(last);
  }
}

}  // namespace pq::app
