// One FIFO of work for the GTK main thread. A single queue (rather than one idle
// source per call) keeps the order of calls from each thread.
#include <glib.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/webview/main_queue.h"

namespace pq::platform {
namespace {

// Set during static initialisation, so the thread that initialises the program's statics counts as
// the main one.
const std::thread::id g_main_thread = std::this_thread::get_id();
std::atomic<bool> g_loop_running{false};
std::atomic<int> g_exit_status{-1};

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

Queue& queue() {
  static Queue instance;
  return instance;
}

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue().mutex);
    batch.swap(queue().items);
    // Cleared together with the swap: work posted while the batch runs schedules a fresh drain and
    // waits for it, so a function that reposts itself cannot keep this loop going.
    queue().scheduled = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void set_loop_running(bool running) { g_loop_running = running; }

int requested_exit_status() { return g_exit_status; }

void post_to_main(std::function<void()> fn) {
  std::lock_guard lock(queue().mutex);
  queue().items.push_back(std::move(fn));
  if (!queue().scheduled) {
    queue().scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

void run_on_main(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post_to_main([&] {
    fn();
    // Notified with the lock held because `m` and `cv` live on the waiter's stack: it cannot
    // return and destroy them before this lock is released.
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void request_exit(int status) {
  if (!g_loop_running) {
    // _Exit skips destructors and exit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  int expected = -1;
  // The first request wins: a status of 0 followed by 3 stays 0.
  g_exit_status.compare_exchange_strong(expected, status);
  post_to_main([] {
    // gtk_main_quit needs a running main loop, and this one may have ended before the queued call
    // runs.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace pq::platform
