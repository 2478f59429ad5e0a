// A stand-in for the tunnelling service on loopback, all state in memory: sign-in (code
// exchange and Kelo), the service API under /frp/api, the common queries, the tunnel
// client archive and the launcher's update feed, with the CORS headers the page needs.
//
//   pq_fake_service [--port N | N] [--write-deployment PATH] [--authorization TEXT]
//
// Prints "listening <port>" once it accepts requests. Control endpoints for tests:
//   POST /__control/mode      {"action": A, "mode": "ok|fail|stall|garbage"}; for the Kelo
//                             actions also "limit" (429), "pending" (204), "badbox" (sealed
//                             for another key) and "nokey" (no x-request-public-key)
//   POST /__control/reset     back to the state at start
//   GET  /__control/requests  what was received (control requests left out)
//   POST /__control/kelo      {"pending_polls": n}: polls answered 204 before the approval
//   POST /__control/feed      the update feed's JSON answer
//   POST /__control/files/<name>  bytes then served at GET /files/<name>
//   GET  /__control/state     valid authorizations, the user and the tunnels
// Actions: the /frp/api action names, "oauthLogin", "oauthCallback", "requestLogin",
// "pollLogin", "software", "help_info", "test", "archive", "updater".
//
// The API accepts the authorization given with --authorization (default
// "fake-authorization-0001") and every one the sign-ins hand out; logout revokes one.
// A Kelo request is approved at its first poll unless /__control/kelo asks for pending
// polls; opening its authorization page approves it at once. The sign-in page
// /oauth2/authorize sends the browser straight back to redirect_url with a fresh code.
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "access/endpoints.h"

namespace {

using nlohmann::json;
using httplib::Request;
using httplib::Response;

constexpr const char* kClientVersion = "0.51.0";
constexpr const char* kClientRelease = "/v0.51.0-fake/";

const char* kFakeClient = R"(#!/bin/sh
# A tunnel client for tests: "-v" answers a version; otherwise it reports the start of the
# proxy named by -p and then a line every second until it is killed.
if [ "$1" = "-v" ]; then
  echo "0.51.0"
  exit 0
fi
proxy=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-p" ] && [ $# -gt 1 ]; then proxy="$2"; shift; fi
  shift
done
echo "[I] [proxy_manager.go:144] [$proxy] start proxy success"
n=0
while true; do
  n=$((n + 1))
  echo "[I] [control.go:170] [$proxy] heartbeat $n"
  sleep 1
done
)";

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  out.pop_back();
  return out;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::optional<std::string> decode_public_key(const std::string& text) {
  for (int variant : {sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_ORIGINAL}) {
    unsigned char key[crypto_box_PUBLICKEYBYTES];
    size_t length = 0;
    if (sodium_base642bin(key, sizeof key, text.c_str(), text.size(), nullptr, &length, nullptr, variant) == 0 &&
        length == sizeof key) {
      return std::string(reinterpret_cast<char*>(key), sizeof key);
    }
  }
  return std::nullopt;
}

std::string client_archive() {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "frpc_linux_amd64");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  archive_entry_set_mtime(entry, std::time(nullptr), 0);
  archive_entry_set_size(entry, static_cast<la_int64_t>(std::strlen(kFakeClient)));
  archive_write_header(a, entry);
  archive_write_data(a, kFakeClient, std::strlen(kFakeClient));
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

json envelope(bool flag, const std::string& msg, json data = nullptr) {
  return json{{"flag", flag}, {"msg", msg}, {"data", std::move(data)}};
}

void send_json(Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

struct KeloRequest {
  std::string client_key;  // 32 bytes
  int polls = 0;
  bool approved = false;
};

class FakeService {
 public:
  FakeService(std::string base, std::string authorization)
      : base_(std::move(base)), default_authorization_(std::move(authorization)), archive_(client_archive()) {
    crypto_box_keypair(server_pk_, server_sk_);
    reset();
  }

  void install(httplib::Server& server) {
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_post_routing_handler([](const Request&, Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "authorization, content-type, accept, x-requested-with");
      res.set_header("Access-Control-Expose-Headers", "authorization");
    });
    auto route = [this](const Request& req, Response& res) { handle(req, res); };
    server.Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route);
    server.Options(".*", [](const Request&, Response& res) { res.status = 204; });
  }

 private:
  void reset() {
    std::lock_guard lock(mutex_);
    ++generation_;
    stalled_.notify_all();
    modes_.clear();
    requests_ = json::array();
    authorizations_ = {default_authorization_};
    codes_.clear();
    kelo_.clear();
    pending_polls_ = 0;
    files_.clear();
    feed_ = json{{"version", "0.8.1"}, {"notes", ""}, {"pub_date", "2026-01-01T00:00:00Z"}, {"platforms", json::object()}};
    next_proxy_id_ = 2;
    user_ = json{{"id", 10001},          {"username", "tester"},          {"email", "tester@example.com"},
                 {"friendlyGroup", "普通用户"}, {"group", "normal"},            {"token", "fake-user-token-0001"},
                 {"used", 1},              {"proxies", 10},                {"outLimit", 1024},
                 {"inLimit", 1024},        {"regTime", "2024-01-01 00:00:00"}, {"traffic", 10240},
                 {"realname", true}};
    nodes_ = json::array();
    nodes_.push_back(node(1, "本地测试节点", 200, "normal;vip;svip", 1, "(10000,60000)"));
    nodes_.push_back(node(2, "海外测试节点", 200, "vip;svip", 3, nullptr));
    nodes_.push_back(node(3, "维护中的节点", 501, "normal;vip;svip", 2, ""));
    proxies_ = json::array();
    proxies_.push_back(json{{"id", 1},
                            {"proxyName", "web"},
                            {"proxyType", "tcp"},
                            {"friendlyNode", "本地测试节点"},
                            {"nid", 1},
                            {"localIp", "127.0.0.1"},
                            {"localPort", 8080},
                            {"connectAddress", "127.0.0.1:20001"},
                            {"remotePort", 20001},
                            {"status", true},
                            {"online", false},
                            {"useCompression", false},
                            {"useEncryption", false},
                            {"domain", "[]"},
                            {"custom", ""},
                            {"autoTls", "false"},
                            {"forceHttps", false},
                            {"proxyProtocolVersion", false},
                            {"extAddress", json::array()},
                            {"nodeHostname", "127.0.0.1"}});
  }

  json node(int id, const char* name, int status, const char* group, int classify, json allow_port) {
    return json{{"id", id},
                {"name", name},
                {"hostname", "127.0.0.1"},
                {"port", port()},
                {"status", status},
                {"description", std::string(name) + "（假服务）"},
                {"comments", ""},
                {"group", group},
                {"classify", classify},
                {"bandwidth", id == 1 ? 1024 : 100},
                {"bandwidthMagnification", 1},
                {"needRealname", id == 2},
                {"fullyLoaded", false},
                {"protocolSupport", {{"tcp", true}, {"udp", true}, {"http", id != 3}, {"https", id != 3}}},
                {"allowPort", std::move(allow_port)},
                {"hostnameExt", ""},
                {"allowEc", false},
                {"maxOnlineMagnification", 1},
                {"unitcostEc", 0}};
  }

  int port() const { return std::stoi(base_.substr(base_.rfind(':') + 1)); }

  void handle(const Request& req, Response& res) {
    if (req.path.starts_with("/__control/")) return control(req, res);
    {
      std::lock_guard lock(mutex_);
      json headers = json::object();
      for (const auto& [name, value] : req.headers) headers[name] = value;
      requests_.push_back(
          {{"method", req.method}, {"path", req.path}, {"target", req.target}, {"headers", headers}, {"body", req.body}});
    }
    const std::string& p = req.path;
    if (p.starts_with("/frp/api/")) return api(p.substr(9), req, res);
    if (p == "/oauth2/login") return oauth_login(req, res);
    if (p == "/oauth2/authorize") return oauth_authorize(req, res);
    if (p == "/oauth2/callback") return oauth_callback(req, res);
    if (p == "/keloAccess/requestLogin") return kelo_request(req, res);
    if (p == "/keloAccess/pollLogin") return kelo_poll(req, res);
    if (p == "/keloaccess/authorize") return kelo_approve(req, res);
    if (p == "/commonQuery/get") return common_query(req, res);
    if (p == "/updater/pmqel") return updater(res);
    if (p.starts_with("/frpc/") && p.ends_with("/frpc_linux_amd64.tar.gz")) return archive(res);
    if (p.starts_with("/files/")) return file(p.substr(7), res);
    if (p.starts_with("/avatar/")) {
      res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
                      R"(<circle cx="32" cy="32" r="30" fill="#6684a7"/></svg>)",
                      "image/svg+xml");
      return;
    }
    res.set_content("Pelimor fake service", "text/plain; charset=utf-8");
  }

  // Applies a test's mode for the action; true when the answer has been given.
  bool apply_mode(const std::string& action, Response& res, bool kelo = false) {
    std::unique_lock lock(mutex_);
    auto it = modes_.find(action);
    if (it == modes_.end()) return false;
    std::string mode = it->second;
    if (mode == "stall") {
      auto generation = generation_;
      stalled_.wait_for(lock, std::chrono::seconds(60), [&] { return generation_ != generation; });
      res.status = 504;
      res.set_content("stalled", "text/plain");
      return true;
    }
    if (mode == "fail") {
      send_json(res, kelo ? json{{"code", 500}, {"msg", "服务器内部错误"}, {"data", nullptr}}
                          : envelope(false, "服务器内部错误"),
                500);
      return true;
    }
    if (mode == "garbage") {
      res.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
      return true;
    }
    if (mode == "limit") {
      res.status = 429;
      return true;
    }
    if (mode == "pending") {
      res.status = 204;
      return true;
    }
    return false;
  }

  std::string mode_of(const std::string& action) {
    std::lock_guard lock(mutex_);
    auto it = modes_.find(action);
    return it == modes_.end() ? "ok" : it->second;
  }

  void control(const Request& req, Response& res) {
    const std::string& p = req.path;
    if (p == "/__control/reset") {
      reset();
      return send_json(res, json{{"ok", true}});
    }
    if (p == "/__control/requests") {
      std::lock_guard lock(mutex_);
      return send_json(res, requests_);
    }
    if (p == "/__control/state") {
      std::lock_guard lock(mutex_);
      return send_json(res, json{{"authorizations", authorizations_}, {"user", user_}, {"proxies", proxies_}});
    }
    if (p.starts_with("/__control/files/")) {
      std::lock_guard lock(mutex_);
      files_[p.substr(17)] = req.body;
      return send_json(res, json{{"ok", true}});
    }
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return send_json(res, json{{"error", "body is not JSON"}}, 400);
    std::lock_guard lock(mutex_);
    if (p == "/__control/mode" && body.contains("action") && body["action"].is_string()) {
      std::string mode = body.value("mode", "ok");
      if (mode == "ok") {
        modes_.erase(body["action"].get<std::string>());
      } else {
        modes_[body["action"].get<std::string>()] = mode;
      }
      ++generation_;  // a stalled request of that action is let go
      stalled_.notify_all();
      return send_json(res, json{{"ok", true}});
    }
    if (p == "/__control/kelo" && body.contains("pending_polls")) {
      pending_polls_ = body["pending_polls"].get<int>();
      return send_json(res, json{{"ok", true}});
    }
    if (p == "/__control/feed") {
      feed_ = body;
      return send_json(res, json{{"ok", true}});
    }
    send_json(res, json{{"error", "unknown control"}}, 404);
  }

  // ---- sign-in ----

  std::string issue_authorization() {
    std::string authorization = "fake-auth-" + random_hex(16);
    authorizations_.insert(authorization);
    return authorization;
  }

  void oauth_login(const Request& req, Response& res) {
    if (apply_mode("oauthLogin", res)) return;
    if (!req.has_param("redirect_url")) return send_json(res, envelope(false, "缺少 redirect_url"));
    send_json(res, envelope(true, "ok", base_ + "/oauth2/authorize?redirect_url=" +
                                            httplib::detail::encode_query_param(req.get_param_value("redirect_url"))));
  }

  // The identity provider's page: the user is taken as signed in and sent back with a code.
  void oauth_authorize(const Request& req, Response& res) {
    std::string redirect = req.get_param_value("redirect_url");
    if (redirect.empty()) return send_json(res, envelope(false, "缺少 redirect_url"), 400);
    std::string code = random_hex(12);
    {
      std::lock_guard lock(mutex_);
      codes_[code] = issue_authorization();
    }
    res.set_redirect(redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code);
  }

  void oauth_callback(const Request& req, Response& res) {
    if (apply_mode("oauthCallback", res)) return;
    std::string code = req.get_param_value("code");
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (code.empty() || it == codes_.end()) return send_json(res, envelope(false, "授权码无效或已过期"), 400);
    // Redeeming the same code again gives the same authorization: the launcher and its page
    // both redeem one code.
    res.set_header("Authorization", it->second);
    send_json(res, envelope(true, "登录成功", it->second));
  }

  void kelo_request(const Request& req, Response& res) {
    if (apply_mode("requestLogin", res, true)) return;
    auto body = json::parse(req.body, nullptr, false);
    std::optional<std::string> key;
    if (body.is_object() && body.contains("public_key") && body["public_key"].is_string()) {
      key = decode_public_key(body["public_key"].get<std::string>());
    }
    if (!key) return send_json(res, json{{"code", 400}, {"msg", "public_key 无效"}, {"data", nullptr}}, 400);
    std::string id = random_hex(4) + "-" + random_hex(2) + "-" + random_hex(2) + "-" + random_hex(6);
    {
      std::lock_guard lock(mutex_);
      kelo_[id] = KeloRequest{*key};
    }
    send_json(res, json{{"code", 200},
                        {"msg", "ok"},
                        {"data", {{"authorization_url", base_ + "/keloaccess/authorize?keloaccess=" + id},
                                  {"request_uuid", id}}}});
  }

  void kelo_approve(const Request& req, Response& res) {
    std::lock_guard lock(mutex_);
    auto it = kelo_.find(req.get_param_value("keloaccess"));
    if (it == kelo_.end()) return res.set_content("<p>请求不存在或已完成</p>", "text/html; charset=utf-8");
    it->second.approved = true;
    res.set_content("<p>已授权，请回到 Pelimor Qel</p>", "text/html; charset=utf-8");
  }

  void kelo_poll(const Request& req, Response& res) {
    if (apply_mode("pollLogin", res, true)) return;
    std::string mode = mode_of("pollLogin");
    std::string id = req.get_param_value("request_uuid");
    std::string authorization;
    std::string client_key;
    {
      std::lock_guard lock(mutex_);
      auto it = kelo_.find(id);
      if (it == kelo_.end()) return send_json(res, json{{"code", 404}, {"msg", "请求不存在或已完成"}, {"data", nullptr}});
      if (!it->second.approved && it->second.polls < pending_polls_) {
        ++it->second.polls;
        res.status = 204;
        return;
      }
      client_key = it->second.client_key;
      authorization = issue_authorization();
      kelo_.erase(it);
    }
    unsigned char sender_pk[crypto_box_PUBLICKEYBYTES], sender_sk[crypto_box_SECRETKEYBYTES];
    std::copy(std::begin(server_pk_), std::end(server_pk_), sender_pk);
    std::copy(std::begin(server_sk_), std::end(server_sk_), sender_sk);
    if (mode == "badbox") crypto_box_keypair(sender_pk, sender_sk);  // sealed by a key the header does not name

    std::string sealed(crypto_box_NONCEBYTES + crypto_box_MACBYTES + authorization.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_box_NONCEBYTES);
    if (crypto_box_easy(out + crypto_box_NONCEBYTES, reinterpret_cast<const unsigned char*>(authorization.data()),
                        authorization.size(), out, reinterpret_cast<const unsigned char*>(client_key.data()),
                        sender_sk) != 0) {
      return send_json(res, json{{"code", 500}, {"msg", "加密失败"}, {"data", nullptr}}, 500);
    }
    if (mode != "nokey") {
      res.set_header("x-request-public-key", base64(std::string(reinterpret_cast<char*>(server_pk_), sizeof server_pk_)));
    }
    send_json(res, json{{"code", 200},
                        {"msg", "ok"},
                        {"data", {{"authorization_data", base64(sealed)}, {"request_uuid", id}}}});
  }

  // ---- service API ----

  bool signed_in(const Request& req) {
    std::lock_guard lock(mutex_);
    return authorizations_.count(req.get_header_value("authorization")) > 0;
  }

  void api(const std::string& action, const Request& req, Response& res) {
    if (apply_mode(action, res)) return;
    if (!signed_in(req)) return send_json(res, envelope(false, "登录失效，请重新登录"), 401);
    json body = json::object();
    if (!req.body.empty()) {
      body = json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return send_json(res, envelope(false, "请求参数无效"), 400);
    }
    std::lock_guard lock(mutex_);
    if (action == "getUserInfo") return send_json(res, envelope(true, "获取成功", user_));
    if (action == "logout") {
      authorizations_.erase(req.get_header_value("authorization"));
      return send_json(res, envelope(true, "已退出登录"));
    }
    if (action == "getSignInfo") return send_json(res, envelope(true, "获取成功", {{"signdate", "2024-01-01 08:00:00"}}));
    if (action == "getUserProxies") {
      return send_json(res, envelope(true, "获取成功", {{"list", proxies_}, {"total", proxies_.size()}}));
    }
    if (action == "getNodeList") return send_json(res, envelope(true, "获取成功", {{"list", nodes_}}));
    if (action == "getNodeStatus") {
      json list = json::array();
      for (const auto& n : nodes_) list.push_back({{"version", n["status"] == 200 ? kClientVersion : ""}});
      return send_json(res, envelope(true, "获取成功", list));
    }
    if (action == "newProxy") return save_proxy(body, std::nullopt, res);
    if (action == "editProxy") {
      auto id = body.value("proxy_id", json()).is_number_integer() ? body["proxy_id"].get<int>() : -1;
      if (!find_proxy(id)) return send_json(res, envelope(false, "隧道不存在"));
      return save_proxy(body, id, res);
    }
    if (action == "removeProxy" || action == "changeProxy") {
      auto id = body.value("proxy_id", json()).is_number_integer() ? body["proxy_id"].get<int>() : -1;
      json* proxy = find_proxy(id);
      if (!proxy) return send_json(res, envelope(false, "隧道不存在"));
      if (action == "changeProxy") {
        if (!body.contains("proxy_do") || !body["proxy_do"].is_boolean()) {
          return send_json(res, envelope(false, "请求参数无效"));
        }
        (*proxy)["status"] = body["proxy_do"].get<bool>();
        return send_json(res, envelope(true, body["proxy_do"].get<bool>() ? "隧道已启用" : "隧道已禁用"));
      }
      for (auto it = proxies_.begin(); it != proxies_.end(); ++it) {
        if ((*it)["id"] == id) {
          proxies_.erase(it);
          break;
        }
      }
      user_["used"] = proxies_.size();
      return send_json(res, envelope(true, "删除成功"));
    }
    send_json(res, envelope(false, "未知接口"), 404);
  }

  json* find_proxy(int id) {
    for (auto& p : proxies_) {
      if (p["id"] == id) return &p;
    }
    return nullptr;
  }

  const json* find_node(int id) {
    for (auto& n : nodes_) {
      if (n["id"] == id) return &n;
    }
    return nullptr;
  }

  // Creates a tunnel, or changes tunnel `editing`, from a ProxyForm.
  void save_proxy(const json& form, std::optional<int> editing, Response& res) {
    auto text = [&](const char* key) { return form.contains(key) && form[key].is_string() ? form[key].get<std::string>() : std::string(); };
    auto number = [&](const char* key) { return form.contains(key) && form[key].is_number_integer() ? form[key].get<int>() : -1; };
    auto flag = [&](const char* key) { return form.contains(key) && form[key].is_boolean() && form[key].get<bool>(); };

    std::string name = text("name"), type = text("type");
    int node_id = number("node_id"), local_port = number("local_port"), remote_port = number("remote_port");
    if (name.empty()) return send_json(res, envelope(false, "隧道名称不能为空"));
    const json* node = find_node(node_id);
    if (!node) return send_json(res, envelope(false, "节点不存在"));
    if (type != "tcp" && type != "udp" && type != "http" && type != "https") {
      return send_json(res, envelope(false, "不支持的隧道类型"));
    }
    if (local_port < 1 || local_port > 65535) return send_json(res, envelope(false, "本地端口无效"));
    for (const auto& p : proxies_) {
      if (editing && p["id"] == *editing) continue;
      if (p["proxyName"] == name) return send_json(res, envelope(false, "隧道名称已存在"));
      if ((type == "tcp" || type == "udp") && p["nid"] == node_id && p["remotePort"] == remote_port) {
        return send_json(res, envelope(false, "远程端口已被占用"));
      }
    }
    std::string connect = "127.0.0.1";
    json domains = json::array();
    if (type == "tcp" || type == "udp") {
      int low = 1, high = 65535;
      if ((*node)["allowPort"].is_string()) std::sscanf((*node)["allowPort"].get<std::string>().c_str(), "(%d,%d)", &low, &high);
      if (remote_port < low || remote_port > high) return send_json(res, envelope(false, "远程端口不在节点允许的范围内"));
      connect += ":" + std::to_string(remote_port);
    } else {
      domains = json::parse(text("domain_bind"), nullptr, false);
      if (!domains.is_array() || domains.empty()) return send_json(res, envelope(false, "请绑定至少一个域名"));
      connect = domains[0].is_string() ? domains[0].get<std::string>() : connect;
      remote_port = -1;
    }
    if (!editing && proxies_.size() >= user_["proxies"].get<size_t>()) {
      return send_json(res, envelope(false, "隧道数量已达上限"));
    }
    json proxy = {{"id", editing ? *editing : next_proxy_id_++},
                  {"proxyName", name},
                  {"proxyType", type},
                  {"friendlyNode", (*node)["name"]},
                  {"nid", node_id},
                  {"localIp", text("local_addr").empty() ? "127.0.0.1" : text("local_addr")},
                  {"localPort", local_port},
                  {"connectAddress", connect},
                  {"remotePort", remote_port},
                  {"status", true},
                  {"online", false},
                  {"useCompression", flag("dataGzip")},
                  {"useEncryption", flag("dataEncrypt")},
                  {"domain", domains.dump()},
                  {"custom", text("custom")},
                  {"autoTls", text("autoTls").empty() ? "false" : text("autoTls")},
                  {"forceHttps", flag("forceHttps")},
                  {"proxyProtocolVersion", flag("proxyProtocolVersion")},
                  {"extAddress", json::array()},
                  {"nodeHostname", (*node)["hostname"]}};
    if (editing) {
      proxy["status"] = (*find_proxy(*editing))["status"];
      *find_proxy(*editing) = proxy;
      return send_json(res, envelope(true, "修改成功"));
    }
    proxies_.push_back(proxy);
    user_["used"] = proxies_.size();
    send_json(res, envelope(true, "创建成功"));
  }

  // ---- downloads and queries ----

  void common_query(const Request& req, Response& res) {
    std::string key = req.get_param_value("key");
    if (apply_mode(key, res)) return;
    if (key == "software") {
      return send_json(res, envelope(true, "ok", {{"latest", kClientRelease},
                                                  {"source", json::array({{{"label", "本地假服务"}, {"value", base_ + "/frpc"}}})}}));
    }
    if (key == "help_info") {
      return send_json(res, envelope(true, "ok",
                                     {{"headalert", {{"status", true}, {"title", "测试公告"}, {"type", "info"},
                                                     {"content", "<b>这是假服务的提示</b>"}}},
                                      {"qel_announce", "## 欢迎使用\n\n这是**假服务**发布的公告。"}}));
    }
    if (key == "test") return send_json(res, envelope(true, "ok", "test"));
    send_json(res, envelope(false, "未知的查询"), 404);
  }

  void archive(Response& res) {
    if (apply_mode("archive", res)) return;
    res.set_content(archive_, "application/gzip");
  }

  void updater(Response& res) {
    if (apply_mode("updater", res)) return;
    std::lock_guard lock(mutex_);
    send_json(res, feed_);
  }

  void file(const std::string& name, Response& res) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end()) {
      res.status = 404;
      return res.set_content("Not Found", "text/plain");
    }
    res.set_content(it->second, "application/octet-stream");
  }

  const std::string base_;
  const std::string default_authorization_;
  const std::string archive_;
  unsigned char server_pk_[crypto_box_PUBLICKEYBYTES];
  unsigned char server_sk_[crypto_box_SECRETKEYBYTES];

  std::mutex mutex_;
  std::condition_variable stalled_;
  uint64_t generation_ = 0;
  std::map<std::string, std::string> modes_;
  json requests_;
  std::set<std::string> authorizations_;
  std::map<std::string, std::string> codes_;
  std::map<std::string, KeloRequest> kelo_;
  int pending_polls_ = 0;
  std::map<std::string, std::string> files_;
  json feed_;
  json user_, nodes_, proxies_;
  int next_proxy_id_ = 2;
};

void write_deployment(const std::string& path, const std::string& base) {
  json record = json::object();
  for (const auto& [key, value] : pq::access::deployment().items()) {
    record[key] = key == "service_domain" ? json("127.0.0.1") : json(base);
  }
  std::string temp = path + ".tmp";
  std::ofstream(temp) << record.dump(2) << '\n';
  std::rename(temp.c_str(), path.c_str());  // readers never see half a file
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  int port = 0;
  std::string deployment_path;
  std::string authorization = "fake-authorization-0001";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--write-deployment" && i + 1 < argc) {
      deployment_path = argv[++i];
    } else if (arg == "--authorization" && i + 1 < argc) {
      authorization = argv[++i];
    } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
      port = std::atoi(arg.c_str());
    } else {
      std::fprintf(stderr, "usage: %s [--port N | N] [--write-deployment PATH] [--authorization TEXT]\n", argv[0]);
      return 2;
    }
  }

  httplib::Server server;
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::string base = "http://127.0.0.1:" + std::to_string(bound);
  FakeService service(base, authorization);
  service.install(server);
  if (!deployment_path.empty()) write_deployment(deployment_path, base);
  std::cout << "listening " << bound << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
