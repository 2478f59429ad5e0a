#include <cstdio>
#include <cstdlib>

#include "app/dispatcher.h"

namespace pq::app {

const Contract& program_contract() {
  static const Contract* contract = new Contract{
#include "app/contract_commands.inc"
  };
  return *contract;
}

// A table that drifted from the contract is a programming error: the program stops at once.
const CommandTable& program_commands() {
  static const CommandTable* table = [] {
    auto made = make_command_table(program_contract(),
                                   {shell_commands(), tunnel_commands(), access_commands(), update_commands()});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
    return new CommandTable(std::move(made).value());
  }();
  return *table;
}

}  // namespace pq::app
