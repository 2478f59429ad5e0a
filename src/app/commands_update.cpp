#include "app/dispatcher.h"

namespace pq::app {

std::vector<Command> update_commands() { return {}; }

}  // namespace pq::app
