/*
 * Serves the page's commands for network checks, proxied requests and sign-in by passing them on
 * to the access functions. Bodies with arguments read them all through read_args first and return
 * its error before anything in access is called. Results then become JSON, and failures travel
 * back as error text. The bodies keep no state here and reach the dispatcher through the row list
 * at the end.
 */
#include "access/api_proxy.h"
#include "access/kelo.h"
#include "access/network.h"
#include "access/oauth.h"
#include "app/dispatcher.h"
#include "app/worker_pool.h"

namespace pq::app {
namespace {

// The members stand in the order in which proxy_api passes its readers, because read_args fills
// the struct by position. Swapping url and method would still compile, as both are strings, and
// would mix up the two values.
struct ProxyApiArgs {
  std::string url;
  std::string method;
  std::optional<json> headers;
  std::optional<json> body;
};

struct TcpPingArgs {
  std::string host;
  uint16_t port;
};

struct OauthCallbackArgs {
  std::string code;
  std::optional<std::string> redirect_url;
};

struct KeloRequestArgs {
  std::string request_uuid;
};

Result<json> check_proxy_bypass() { return json(access::check_proxy_bypass()); }

Result<json> proxy_api(const Args& args) {
  auto in = read_args<ProxyApiArgs>(args.text("url"), args.text("method"), args.optional_json("headers"),
                                    args.optional_json("body"));
  if (!in) return fail(in.error());
  return access::proxy_api(in->url, in->method, in->headers, in->body);
}

Result<json> tcp_ping(const Args& args) {
  // read_args initialises the struct with braces, which refuse narrowing, so the port reader must
  // yield a type that fits uint16_t.
  auto in = read_args<TcpPingArgs>(args.text("host"), args.port("port"));
  if (!in) return fail(in.error());
  return access::tcp_ping(in->host, in->port);
}

Result<json> test_network_connection() { return access::test_network_connection(); }

Result<json> get_local_ports() {
  auto report = access::get_local_ports();
  if (!report) return fail(report.error());
  return json(report.value());
}

Result<json> start_local_oauth_server() {
  // The server starts its tasks through run_async, so they share the worker pool with the async
  // commands and count towards kMaxWorkers.
  auto base = access::start_local_oauth_server([](std::function<void()> task) { run_async(std::move(task)); });
  if (!base) return fail(base.error());
  return json(base.value());
}

Result<json> oauth_callback(const Args& args) {
  auto in = read_args<OauthCallbackArgs>(args.text("code"), args.optional_text("redirectUrl"));
  if (!in) return fail(in.error());
  auto answer = access::oauth_callback(in->code, in->redirect_url);
  if (!answer) return fail(answer.error());
  return json(answer.value());
}

Result<json> kelo_request_login() {
  auto data = access::kelo_request_login();
  if (!data) return fail(data.error());
  return json(data.value());
}

Result<json> kelo_wait_authorization(const Args& args) {
  auto in = read_args<KeloRequestArgs>(args.text("requestUuid"));
  if (!in) return fail(in.error());
  auto authorization = access::kelo_wait_authorization(in->request_uuid);
  if (!authorization) return fail(authorization.error());
  return json(authorization.value());
}

Result<json> kelo_cancel_wait(const Args& args) {
  auto in = read_args<KeloRequestArgs>(args.text("requestUuid"));
  if (!in) return fail(in.error());
  access::kelo_cancel_wait(in->request_uuid);
  // Null is answered whenever requestUuid could be read; the cancel call hands back no outcome to
  // report.
  return json(nullptr);
}

Result<json> kelo_poll_login(const Args& args) {
  auto in = read_args<KeloRequestArgs>(args.text("requestUuid"));
  if (!in) return fail(in.error());
  auto authorization = access::kelo_poll_login(in->request_uuid);
  if (!authorization) return fail(authorization.error());
  return json(authorization.value());
}

Result<json> kelo_generate_public_key() { return json(access::kelo_generate_public_key()); }

}  // namespace

// A function taking Args selects the Command constructor that sets reads_args, one without
// parameters selects the other. make_command_table compares that flag with the contract, so a new
// row needs a matching contract entry or program_commands aborts.
std::vector<Command> access_commands() {
  return {
      {"check_proxy_bypass", check_proxy_bypass},
      {"proxy_api", proxy_api},
      {"tcp_ping", tcp_ping},
      {"test_network_connection", test_network_connection},
      {"get_local_ports", get_local_ports},
      {"start_local_oauth_server", start_local_oauth_server},
      {"oauth_callback", oauth_callback},
      {"kelo_request_login", kelo_request_login},
      {"kelo_wait_authorization", kelo_wait_authorization},
      {"kelo_cancel_wait", kelo_cancel_wait},
      {"kelo_poll_login", kelo_poll_login},
      {"kelo_generate_public_key", kelo_generate_public_key},
  };
}

}  // namespace pq::app
