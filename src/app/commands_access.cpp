#include "access/api_proxy.h"
#include "access/kelo.h"
#include "access/network.h"
#include "access/oauth.h"
#include "app/dispatcher.h"
#include "app/worker_pool.h"

namespace pq::app {
namespace {

Result<json> check_proxy_bypass(const Args&) { return json(access::check_proxy_bypass()); }

Result<json> proxy_api(const Args& args) {
  auto url = args.text("url");
  if (!url) return fail(url.error());
  auto method = args.text("method");
  if (!method) return fail(method.error());
  auto headers = args.optional_json("headers");
  if (!headers) return fail(headers.error());
  auto body = args.optional_json("body");
  if (!body) return fail(body.error());
  return access::proxy_api(url.value(), method.value(), headers.value(), body.value());
}

Result<json> tcp_ping(const Args& args) {
  auto host = args.text("host");
  if (!host) return fail(host.error());
  auto port = args.port("port");
  if (!port) return fail(port.error());
  return access::tcp_ping(host.value(), port.value());
}

Result<json> test_network_connection(const Args&) { return access::test_network_connection(); }

Result<json> get_local_ports(const Args&) {
  auto report = access::get_local_ports();
  if (!report) return fail(report.error());
  return json(report.value());
}

Result<json> start_local_oauth_server(const Args&) {
  auto base = access::start_local_oauth_server([](std::function<void()> task) { run_async(std::move(task)); });
  if (!base) return fail(base.error());
  return json(base.value());
}

Result<json> oauth_callback(const Args& args) {
  auto code = args.text("code");
  if (!code) return fail(code.error());
  auto redirect = args.optional_text("redirectUrl");
  if (!redirect) return fail(redirect.error());
  auto answer = access::oauth_callback(code.value(), redirect.value());
  if (!answer) return fail(answer.error());
  return json(answer.value());
}

Result<json> kelo_request_login(const Args&) {
  auto data = access::kelo_request_login();
  if (!data) return fail(data.error());
  return json(data.value());
}

Result<json> kelo_wait_authorization(const Args& args) {
  auto id = args.text("requestUuid");
  if (!id) return fail(id.error());
  auto authorization = access::kelo_wait_authorization(id.value());
  if (!authorization) return fail(authorization.error());
  return json(authorization.value());
}

Result<json> kelo_cancel_wait(const Args& args) {
  auto id = args.text("requestUuid");
  if (!id) return fail(id.error());
  access::kelo_cancel_wait(id.value());
  return json(nullptr);
}

Result<json> kelo_poll_login(const Args& args) {
  auto id = args.text("requestUuid");
  if (!id) return fail(id.error());
  auto authorization = access::kelo_poll_login(id.value());
  if (!authorization) return fail(authorization.error());
  return json(authorization.value());
}

Result<json> kelo_generate_public_key(const Args&) { return json(access::kelo_generate_public_key()); }

}  // namespace

std::vector<Command> access_commands() {
  return {
      {"check_proxy_bypass", Run::Sync, check_proxy_bypass},
      {"proxy_api", Run::Async, proxy_api},
      {"tcp_ping", Run::Async, tcp_ping},
      {"test_network_connection", Run::Async, test_network_connection},
      {"get_local_ports", Run::Async, get_local_ports},
      {"start_local_oauth_server", Run::Async, start_local_oauth_server},
      {"oauth_callback", Run::Async, oauth_callback},
      {"kelo_request_login", Run::Async, kelo_request_login},
      {"kelo_wait_authorization", Run::Async, kelo_wait_authorization},
      {"kelo_cancel_wait", Run::Async, kelo_cancel_wait},
      {"kelo_poll_login", Run::Async, kelo_poll_login},
      {"kelo_generate_public_key", Run::Async, kelo_generate_public_key},
  };
}

}  // namespace pq::app
