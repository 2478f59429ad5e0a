#include "app/dispatcher.h"

namespace pq::app {

std::vector<Command> shell_commands() { return {}; }

}  // namespace pq::app
