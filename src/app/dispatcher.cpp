#include "app/dispatcher.h"

#include <exception>

#include "app/worker_pool.h"

namespace pq::app {
namespace {

// A body that throws still answers its call, so the page's promise never hangs.
Result<json> run_body(const Command& command, const json& arguments) {
  Args args(command.name, arguments);
  try {
    return command.body(args);
  } catch (const std::exception& e) {
    return fail("命令执行失败: " + std::string(e.what()));
  }
}

}  // namespace

CommandTable make_command_table(std::vector<std::vector<Command>> lists) {
  CommandTable joined;
  for (auto& rows : lists) {
    for (auto& row : rows) {
      std::string name = row.name;
      joined.emplace(std::move(name), std::move(row));
    }
  }
  return joined;
}

bool dispatch_command(const CommandTable& table, const std::string& name, const json& arguments,
                      platform::Reply reply) {
  auto it = table.find(name);
  if (it == table.end()) return false;
  const Command& command = it->second;
  if (command.run == Run::Sync) {
    reply(run_body(command, arguments));
    return true;
  }
  run_async([&command, arguments, reply = std::move(reply)] { reply(run_body(command, arguments)); });
  return true;
}

}  // namespace pq::app
