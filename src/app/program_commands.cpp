#include "app/dispatcher.h"

namespace pq::app {

const CommandTable& program_commands() {
  static const CommandTable* table =
      new CommandTable(make_command_table({shell_commands(), tunnel_commands(), access_commands(), update_commands()}));
  return *table;
}

}  // namespace pq::app
