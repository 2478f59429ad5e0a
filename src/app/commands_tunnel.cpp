#include "app/dispatcher.h"
#include "tunnel/download.h"
#include "tunnel/start.h"
#include "tunnel/status.h"
#include "tunnel/text.h"
#include "tunnel/version.h"

namespace pq::app {
namespace {

// Archive entry names and system texts in an error may hold any bytes; the answer must be UTF-8.
Error readable(const std::string& error) { return fail(tunnel::utf8_lossy(error)); }

Result<json> text_answer(Result<std::string> answer) {
  if (!answer) return readable(answer.error());
  return json(std::move(answer).value());
}

Result<json> null_answer(Result<void> answer) {
  if (!answer) return readable(answer.error());
  return json(nullptr);
}

Result<json> start_instance(const Args& args) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  auto token = args.text("token");
  if (!token) return fail(token.error());
  auto tunnel_id = args.text("tunnelId");
  if (!tunnel_id) return fail(tunnel_id.error());
  return text_answer(tunnel::start_frpc_instance(id.value(), token.value(), tunnel_id.value()));
}

Result<json> stop_instance(const Args& args) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  return null_answer(tunnel::stop_frpc_instance(id.value()));
}

Result<json> check_status(const Args& args) {
  auto id = args.text("id");
  if (!id) return fail(id.error());
  return json(tunnel::check_frpc_status(id.value()));
}

}  // namespace

std::vector<Command> tunnel_commands() {
  return {
      {"check_and_download", Run::Async, [](const Args&) { return text_answer(tunnel::check_and_download()); }},
      {"download_frpc", Run::Async, [](const Args&) { return text_answer(tunnel::download_frpc()); }},
      {"get_frpc_cli_version", Run::Async, [](const Args&) { return text_answer(tunnel::get_frpc_cli_version()); }},
      {"get_frpc_version", Run::Async, [](const Args&) { return text_answer(tunnel::get_frpc_version()); }},
      {"start_frpc_instance", Run::Async, start_instance},
      {"stop_frpc_instance", Run::Async, stop_instance},
      {"check_frpc_status", Run::Async, check_status},
      {"kill_all_processes", Run::Async, [](const Args&) { return null_answer(tunnel::kill_all_processes()); }},
  };
}

}  // namespace pq::app
