/*
 * Builds the command table from the subsystems' rows and runs calls through it. make_command_table
 * accepts the rows only if they agree with the contract, so dispatch_command can rely on each
 * row's spec to choose the thread and check the arguments. Both the sync and the async path end in
 * run_body, whose result goes to the reply.
 */
#include "app/dispatcher.h"

#include <exception>

#include "app/worker_pool.h"

namespace pq::app {
namespace {

// A body that throws still answers its call, so the page's promise never hangs.
Result<json> run_body(const std::string& name, const TableRow& row, const json& arguments) {
  Args args(name, arguments, row.spec.args);
  if (auto checked = args.check(); !checked) return fail(checked.error());
  try {
    return row.body(args);
  } catch (const std::exception& e) {
    return fail("命令执行失败: " + std::string(e.what()));
  }
}

Error drift(const std::string& what) { return fail("命令表与约定不符: " + what); }

}  // namespace

const CommandSpec* find_spec(const Contract& contract, const std::string& name) {
  for (const auto& spec : contract) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

Result<CommandTable> make_command_table(const Contract& contract, std::vector<std::vector<Command>> lists) {
  CommandTable joined;
  for (auto& rows : lists) {
    for (auto& row : rows) {
      const CommandSpec* spec = find_spec(contract, row.name);
      if (!spec) return drift("`" + row.name + "` is not in the contract");
      // With reads_args true and no declared arguments this compares true with false and refuses
      // the row; a body without parameters for a command that declares some is refused the same
      // way.
      if (row.reads_args != !spec->args.empty()) {
        return drift("the body of `" + row.name + "` " + (row.reads_args ? "takes" : "takes no") +
                     " arguments, the contract declares " + (spec->args.empty() ? "none" : "some"));
      }
      if (!joined.emplace(row.name, TableRow{*spec, std::move(row.body)}).second) {
        return drift("`" + row.name + "` is listed twice");
      }
    }
  }
  // The loop above showed that each row has a contract entry; this one shows the reverse, so both
  // hold the same names.
  for (const auto& spec : contract) {
    if (!joined.count(spec.name)) return drift("`" + spec.name + "` has no row");
  }
  return joined;
}

bool dispatch_command(const CommandTable& table, const std::string& name, const json& arguments,
                      platform::Reply reply) {
  auto it = table.find(name);
  if (it == table.end()) return false;
  const std::string& key = it->first;
  const TableRow& row = it->second;
  if (row.spec.run == Run::Sync) {
    reply(run_body(key, row, arguments));
    return true;
  }
  // The worker may run after this function has returned, so arguments are copied and reply is
  // moved in. key and row stay references into the table, which is why it must outlive the call.
  run_async([&key, &row, arguments, reply = std::move(reply)] { reply(run_body(key, row, arguments)); });
  return true;
}

}  // namespace pq::app
