// The tests' command table: one row per behaviour of the dispatcher worth showing.
#include "test_table.h"

#include <stdexcept>
#include <thread>

namespace pq::app {
namespace testing {

// One set of gates for the whole process, built on first use; C++ makes that first use sound even
// when several threads arrive together.
Gates& gates() {
  static Gates instance;
  return instance;
}

// Names are never taken out of `opened`, so a gate once opened lets later waits on it straight
// through. Each test needs gate names of its own.
void Gates::open(const std::string& name) {
  std::lock_guard lock(mutex);
  opened.insert(name);
  changed.notify_all();
}

bool Gates::wait(const std::string& name) {
  std::unique_lock lock(mutex);
  ++waiting;
  // One condition variable serves both kinds of waiter: this wakes wait_for_waiters, which watches
  // the count, while open() wakes the commands. Hence notify_all, as a single wake-up could reach
  // the wrong one.
  changed.notify_all();
  bool ok = changed.wait_for(lock, std::chrono::seconds(60), [&] { return opened.count(name) > 0; });
  // Lowered after a timeout as well as after an opening, so the count holds only those blocked
  // now.
  --waiting;
  return ok;
}

bool Gates::wait_for_waiters(int count) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(60), [&] { return waiting >= count; });
}

}  // namespace testing

namespace {

std::vector<Command> first_rows() {
  return {
      {"sync_echo",
       [](const Args& args) -> Result<json> {
         auto value = args.any("value");
         if (!value) return fail(value.error());
         return json{{"value", value.value()}, {"thread", testing::thread_tag()}};
       }},
      {"sync_fail", []() -> Result<json> { return fail("测试失败: sync"); }},
      {"wait_gate",
       [](const Args& args) -> Result<json> {
         auto gate = args.text("gate");
         if (!gate) return fail(gate.error());
         // The timeout becomes an error answer, so a forgotten gate does not hold its worker
         // forever.
         if (!testing::gates().wait(gate.value())) return fail("gate never opened");
         return json(gate.value());
       }},
      {"async_throw", []() -> Result<json> { throw std::runtime_error("boom"); }},
  };
}

std::vector<Command> second_rows() {
  return {{"async_thread", []() -> Result<json> { return json(testing::thread_tag()); }}};
}

std::vector<Command> third_rows() {
  return {{"access_row", []() -> Result<json> { return json("access"); }}};
}

std::vector<Command> fourth_rows() {
  return {{"update_row", []() -> Result<json> { return json("update"); }}};
}

}  // namespace

namespace testing {

const CommandTable& table() {
  static const Contract contract = {
      {"sync_echo", Run::Sync, {{"value", Reader::Any}}},
      {"sync_fail", Run::Sync, {}},
      {"wait_gate", Run::Async, {{"gate", Reader::Text}}},
      {"async_throw", Run::Async, {}},
      {"async_thread", Run::Async, {}},
      {"access_row", Run::Sync, {}},
      {"update_row", Run::Async, {}},
  };
  // Never deleted, so a worker still running a row while the program's statics are destroyed does
  // not lose the table.
  static const CommandTable* joined = new CommandTable(
      make_command_table(contract, {first_rows(), second_rows(), third_rows(), fourth_rows()}).value());
  return *joined;
}

// A thread id can only be turned into text through a stream. Tags are comparable while both
// threads live, since an id may be reused after its thread ends.
std::string thread_tag() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

}  // namespace testing
}  // namespace pq::app
