// Points the deployment record's operator API host at a loopback server before anything
// reads it, and APPIMAGE at a scratch file, so that an install with the default target
// can never replace the test program itself.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

#include "support.h"

namespace pq::testing {

namespace {
TempDir* scratch = nullptr;
FakeServer* server = nullptr;
}  // namespace

FakeServer& operator_server() { return *server; }

fs::path scratch_program() { return *scratch / "Pelimor-Qel.AppImage"; }

}  // namespace pq::testing

int main(int argc, char** argv) {
  using namespace pq::testing;
  ::testing::InitGoogleTest(&argc, argv);
  if (sodium_init() < 0) return 1;
  scratch = new TempDir();
  server = new FakeServer();
  write_file(scratch_program(), "the installed program");
  write_file(*scratch / "deployment.json",
             nlohmann::json{{"operator_api", "http://127.0.0.1:" + std::to_string(server->port())}}.dump());
  ::setenv("PELIMOR_DEPLOYMENT", (*scratch / "deployment.json").c_str(), 1);
  ::setenv("APPIMAGE", scratch_program().c_str(), 1);
  // Loopback must never go through a proxy of the machine.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  int status = RUN_ALL_TESTS();
  delete server;
  delete scratch;
  return status;
}
