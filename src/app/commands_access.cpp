#include "app/dispatcher.h"

namespace pq::app {

std::vector<Command> access_commands() { return {}; }

}  // namespace pq::app
