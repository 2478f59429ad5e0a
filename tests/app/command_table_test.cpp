// The program's table against the contract, and the table's refusals of rows that drift from one.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace pq::platform {
// GoogleTest finds this printer by argument-dependent lookup, which is why it sits in the
// namespace of ArgSpec rather than beside the tests. Failed comparisons of argument lists then
// show each key with its reader as a number.
void PrintTo(const ArgSpec& arg, std::ostream* out) {
  *out << arg.key << " as reader " << static_cast<int>(arg.reader);
}
}  // namespace pq::platform

namespace pq::app {
namespace {

// Each call builds the lists anew, so a test can hand them over to make_command_table without
// taking them from another.
std::vector<std::vector<Command>> program_rows() {
  return {shell_commands(), tunnel_commands(), access_commands(), update_commands()};
}

// Equal sizes plus a hit for each contract name leave no room for an extra row, as long as the
// contract's names are distinct.
TEST(CommandTable, ServesEveryContractCommandAsDeclared) {
  auto table = make_command_table(program_contract(), program_rows());
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->size(), program_contract().size());
  for (const auto& spec : program_contract()) {
    auto it = table->find(spec.name);
    // This has to stop the test, because the next lines dereference the iterator.
    ASSERT_NE(it, table->end()) << spec.name;
    EXPECT_EQ(it->second.spec.run, spec.run) << spec.name;
    EXPECT_EQ(it->second.spec.args, spec.args) << spec.name;
  }
}

// A body reads its arguments first thing, so reads that are all refused show what it reads
// without running it. The order of the reads is the compiler's; the dispatcher's check keeps
// the declared order for the errors.
TEST(CommandTable, EveryBodyReadsExactlyItsDeclaredArguments) {
  for (const auto& rows : program_rows()) {
    for (const auto& row : rows) {
      // A body without arguments has no read to refuse, so calling it here would run the command
      // itself.
      if (!row.reads_args) continue;
      const CommandSpec* spec = find_spec(program_contract(), row.name);
      ASSERT_TRUE(spec) << row.name;
      std::vector<ArgSpec> reads;
      // A body that returned after its first refused read would note only that one and fail the
      // comparison below. A row with two arguments therefore has to make both reads before it
      // tests either.
      auto answer = row.body(Args::noting(row.name, reads));
      EXPECT_FALSE(answer) << row.name << " ran past its refused reads";
      // Both sides are sorted by key alone, so the comparison ignores read order but still sees a
      // missing key, a key read twice or a different reader.
      auto by_key = [](const ArgSpec& a, const ArgSpec& b) { return a.key < b.key; };
      std::vector<ArgSpec> declared = spec->args;
      std::sort(reads.begin(), reads.end(), by_key);
      std::sort(declared.begin(), declared.end(), by_key);
      EXPECT_EQ(reads, declared) << row.name;
    }
  }
}

// Each case starts from the two rows that fit this contract and changes one thing, so the expected
// text belongs to that one drift.
TEST(CommandTable, RefusesRowsThatDriftFromTheContract) {
  const Contract contract = {{"plain", Run::Sync, {}}, {"with_key", Run::Async, {{"key", Reader::Text}}}};
  // The body's parameter list decides whether a row counts as taking arguments, which the last two
  // cases rely on. The lambdas make a new Command for each use.
  auto plain = [] { return Command("plain", []() -> Result<json> { return json(1); }); };
  auto with_key = [] { return Command("with_key", [](const Args&) -> Result<json> { return json(2); }); };
  struct Case {
    const char* what;
    std::vector<std::vector<Command>> lists;
    std::string error;
  };
  Case cases[] = {
      {"a row the contract lacks",
       {{plain(), with_key()}, {Command("extra", []() -> Result<json> { return json(3); })}},
       "命令表与约定不符: `extra` is not in the contract"},
      {"a contract command no row serves", {{plain()}}, "命令表与约定不符: `with_key` has no row"},
      {"a row listed twice", {{plain(), with_key()}, {plain()}}, "命令表与约定不符: `plain` is listed twice"},
      {"a body taking arguments where none are declared",
       {{Command("plain", [](const Args&) -> Result<json> { return json(1); }), with_key()}},
       "命令表与约定不符: the body of `plain` takes arguments, the contract declares none"},
      {"a body taking none where some are declared",
       {{plain(), Command("with_key", []() -> Result<json> { return json(2); })}},
       "命令表与约定不符: the body of `with_key` takes no arguments, the contract declares some"},
  };
  // The loop variable is not const because the lists are moved out of the case; only `what` and
  // `error` are used afterwards.
  for (auto& c : cases) {
    auto table = make_command_table(contract, std::move(c.lists));
    ASSERT_FALSE(table) << c.what;
    EXPECT_EQ(table.error(), c.error) << c.what;
  }
  // The same rows without a drift are accepted, even when split over two lists, so the refusals
  // above come from the drifts.
  EXPECT_TRUE(make_command_table(contract, {{plain()}, {with_key()}}));
}

// Sync rows answer before dispatch returns, so the answer is read right after.
Result<json> call(const CommandTable& table, const std::string& name, const json& arguments) {
  // This error stays in place if the reply is never called, so a missing answer shows up as a
  // wrong one.
  Result<json> answer = fail("not answered");
  // The reply writes to a local by reference. That holds only for Sync rows; an Async row could
  // answer after this function has returned.
  EXPECT_TRUE(dispatch_command(table, name, arguments, [&](Result<json> r) { answer = std::move(r); }));
  return answer;
}

TEST(CommandTable, DeclaredArgumentsAreCheckedInTheirOrderBeforeTheBody) {
  // Counts entries into either body, which tells a refusal by the dispatcher from one made inside
  // a body.
  int ran = 0;
  const Contract contract = {{"pair", Run::Sync, {{"host", Reader::Text}, {"port", Reader::Port}}},
                             {"sneaky", Run::Sync, {{"host", Reader::Text}}}};
  auto table = make_command_table(
      contract, {{
                    Command("pair",
                            [&](const Args& args) -> Result<json> {
                              ++ran;
                              auto port = args.port("port");
                              if (!port) return fail(port.error());
                              return json(port.value());
                            }),
                    Command("sneaky",
                            [&](const Args& args) -> Result<json> {
                              ++ran;
                              auto other = args.text("hostname");
                              auto retyped = args.boolean("host");
                              return json::array({other ? "" : other.error(), retyped ? "" : retyped.error()});
                            }),
                }});
  ASSERT_TRUE(table) << table.error();

  // Both arguments are wrong here: host is missing and port is text. The error names host because
  // it is declared first.
  EXPECT_EQ(call(table.value(), "pair", {{"port", "x"}}).error(),
            "invalid args `host` for command `pair`: command pair missing required key host");
  EXPECT_EQ(call(table.value(), "pair", {{"host", "h"}, {"port", -1}}).error(),
            "invalid args `port` for command `pair`: invalid value: integer `-1`, expected u16");
  // Both refused calls ended in the dispatcher's check, before the body could count itself.
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(call(table.value(), "pair", {{"host", "h"}, {"port", 80u}}).value(), json(80));

  // A read the contract does not declare, by key or by reader, is refused inside the body.
  EXPECT_EQ(call(table.value(), "sneaky", {{"host", "h"}, {"hostname", "h"}}).value(),
            json::array({"命令读取了未声明的参数: `hostname` for command `sneaky`",
                         "命令读取了未声明的参数: `host` for command `sneaky`"}));
  // One accepted call of `pair` and one of `sneaky` make two; the refused reads did not keep the
  // body of `sneaky` from running to its end.
  EXPECT_EQ(ran, 2);
}

TEST(CommandTable, AnswersNotFoundOnlyForNamesOutsideIt) {
  // The false return is the only sign of an unknown name. The reply must stay uncalled, or the
  // caller would get two outcomes for one call.
  EXPECT_FALSE(dispatch_command(program_commands(), "get_frpc_status", json::object(),
                                [](Result<json>) { ADD_FAILURE() << "an unknown command was answered"; }));
  bool answered = false;
  EXPECT_TRUE(dispatch_command(program_commands(), "get_system_info", json::object(),
                               [&](Result<json> r) { answered = r && r.value() == "linux-x86_64"; }));
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace pq::app
