/*
 * Puts the tunnel functions behind commands and gives their answers one common shape. Bodies with
 * arguments read them first, call into tunnel, then hand the Result to text_answer or null_answer.
 * Those two send error texts through readable, so a new body that can fail in tunnel should end in
 * one of them too.
 */
#include "app/dispatcher.h"
#include "platform/common/utf8.h"
#include "tunnel/download.h"
#include "tunnel/start.h"
#include "tunnel/status.h"
#include "tunnel/version.h"

namespace pq::app {
namespace {

// read_args fills these three strings by position, so the compiler can't notice a changed order.
// The readers in start_frpc_instance must stay id, token, tunnelId.
struct StartArgs {
  std::string id;
  std::string token;
  std::string tunnel_id;
};

struct InstanceArgs {
  std::string id;
};

// Archive entry names and system texts in an error may hold any bytes; the answer must be UTF-8.
Error readable(const std::string& error) { return fail(platform::utf8_lossy(error)); }

// Takes the Result by value so that a successful text can be moved into the JSON instead of
// copied. Only the error text is converted by readable; the success text goes in unchanged.
Result<json> text_answer(Result<std::string> answer) {
  if (!answer) return readable(answer.error());
  return json(std::move(answer).value());
}

Result<json> null_answer(Result<void> answer) {
  if (!answer) return readable(answer.error());
  return json(nullptr);
}

Result<json> check_and_download() { return text_answer(tunnel::check_and_download()); }

Result<json> download_frpc() { return text_answer(tunnel::download_frpc()); }

Result<json> get_frpc_cli_version() { return text_answer(tunnel::get_frpc_cli_version()); }

Result<json> get_frpc_version() { return text_answer(tunnel::get_frpc_version()); }

Result<json> start_frpc_instance(const Args& args) {
  auto in = read_args<StartArgs>(args.text("id"), args.text("token"), args.text("tunnelId"));
  if (!in) return fail(in.error());
  return text_answer(tunnel::start_frpc_instance(in->id, in->token, in->tunnel_id));
}

Result<json> stop_frpc_instance(const Args& args) {
  auto in = read_args<InstanceArgs>(args.text("id"));
  if (!in) return fail(in.error());
  return null_answer(tunnel::stop_frpc_instance(in->id));
}

Result<json> check_frpc_status(const Args& args) {
  auto in = read_args<InstanceArgs>(args.text("id"));
  if (!in) return fail(in.error());
  // The status is turned into JSON directly, with no error branch, so this command fails only when
  // its id can't be read.
  return json(tunnel::check_frpc_status(in->id));
}

Result<json> kill_all_processes() { return null_answer(tunnel::kill_all_processes()); }

}  // namespace

std::vector<Command> tunnel_commands() {
  return {
      {"check_and_download", check_and_download},     {"download_frpc", download_frpc},
      {"get_frpc_cli_version", get_frpc_cli_version}, {"get_frpc_version", get_frpc_version},
      {"start_frpc_instance", start_frpc_instance},   {"stop_frpc_instance", stop_frpc_instance},
      {"check_frpc_status", check_frpc_status},       {"kill_all_processes", kill_all_processes},
  };
}

}  // namespace pq::app
