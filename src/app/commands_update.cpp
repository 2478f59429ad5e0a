#include "app/dispatcher.h"
#include "update/check.h"
#include "update/install.h"

namespace pq::app {

std::vector<Command> update_commands() {
  return {
      {"check_update", Run::Async, [](const Args&) { return update::check_update(); }},
      {"download_and_install_update", Run::Async, [](const Args&) { return update::download_and_install_update(); }},
      {"install_update", Run::Async, [](const Args&) { return update::install_update(); }},
  };
}

}  // namespace pq::app
