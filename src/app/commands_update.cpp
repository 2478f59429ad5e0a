/*
 * Exposes the update functions as three commands without arguments, whose results are returned as
 * they come, so texts and JSON shapes are decided in update.
 */
#include "app/dispatcher.h"
#include "update/check.h"
#include "update/install.h"

namespace pq::app {
namespace {

Result<json> check_update() { return update::check_update(); }

Result<json> download_and_install_update() { return update::download_and_install_update(); }

Result<json> install_update() { return update::install_update(); }

}  // namespace

std::vector<Command> update_commands() {
  return {
      {"check_update", check_update},
      {"download_and_install_update", download_and_install_update},
      {"install_update", install_update},
  };
}

}  // namespace pq::app
