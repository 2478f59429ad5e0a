#include "app/dispatcher.h"

namespace pq::app {

std::vector<Command> tunnel_commands() { return {}; }

}  // namespace pq::app
