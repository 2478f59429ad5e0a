#include "app/dispatcher.h"
#include "update/check.h"
#include "update/install.h"

namespace pq::app {
namespace {

Result<json> check_update(const Args&) { return update::check_update(); }

Result<json> download_and_install_update(const Args&) { return update::download_and_install_update(); }

Result<json> install_update(const Args&) { return update::install_update(); }

}  // namespace

std::vector<Command> update_commands() {
  return {
      {"check_update", Run::Async, check_update},
      {"download_and_install_update", Run::Async, download_and_install_update},
      {"install_update", Run::Async, install_update},
  };
}

}  // namespace pq::app
