// The tests' command table: one row per behaviour of the dispatcher worth showing.
#include "test_table.h"

#include <stdexcept>
#include <thread>

namespace pq::app {
namespace testing {

Gates& gates() {
  static Gates instance;
  return instance;
}

void Gates::open(const std::string& name) {
  std::lock_guard lock(mutex);
  opened.insert(name);
  changed.notify_all();
}

bool Gates::wait(const std::string& name) {
  std::unique_lock lock(mutex);
  ++waiting;
  changed.notify_all();
  bool ok = changed.wait_for(lock, std::chrono::seconds(60), [&] { return opened.count(name) > 0; });
  --waiting;
  return ok;
}

bool Gates::wait_for_waiters(int count) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(60), [&] { return waiting >= count; });
}

}  // namespace testing

std::vector<Command> shell_commands() {
  return {
      {"sync_echo", Run::Sync,
       [](const Args& args) -> Result<json> {
         auto value = args.any("value");
         if (!value) return fail(value.error());
         return json{{"value", value.value()}, {"thread", testing::thread_tag()}};
       }},
      {"sync_fail", Run::Sync, [](const Args&) -> Result<json> { return fail("测试失败: sync"); }},
      {"wait_gate", Run::Async,
       [](const Args& args) -> Result<json> {
         auto gate = args.text("gate");
         if (!gate) return fail(gate.error());
         if (!testing::gates().wait(gate.value())) return fail("gate never opened");
         return json(gate.value());
       }},
      {"async_throw", Run::Async, [](const Args&) -> Result<json> { throw std::runtime_error("boom"); }},
  };
}

std::vector<Command> tunnel_commands() {
  return {{"async_thread", Run::Async,
           [](const Args&) -> Result<json> { return json(testing::thread_tag()); }}};
}

std::vector<Command> access_commands() {
  return {{"access_row", Run::Sync, [](const Args&) -> Result<json> { return json("access"); }}};
}

std::vector<Command> update_commands() {
  return {{"update_row", Run::Async, [](const Args&) -> Result<json> { return json("update"); }}};
}

namespace testing {

std::string thread_tag() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

}  // namespace testing
}  // namespace pq::app
