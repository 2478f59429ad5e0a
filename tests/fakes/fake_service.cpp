// A stand-in for the tunnelling service on loopback, all state in memory: sign-in (code
// exchange and Kelo), the service API under /frp/api, the common queries, the tunnel
// client archive, the launcher's update feed, the avatar, the public IP lookup and the
// roots that the network checks probe.
//
//   pq_fake_service [--port N | N] [--write-deployment PATH] [--authorization TEXT]
//                   [--client PATH] [--ports-of PATH]
//
// Every host of the deployment record gets a port of its own; a request for a path that
// belongs to another host is answered 421 and kept in the request log as misdirected.
// Prints "listening <port>" (the dev_api port) once every port accepts requests. Answers
// allow the page's origin pq://localhost only. --client names the fake tunnel client that
// the archive carries (default: fake_frpc.py beside this file's source). --ports-of names a
// deployment record written by an earlier run: each host listens on that run's port again,
// so a service stopped in the middle of a test comes back where the launcher looks for it.
//
// Control endpoints, on any of the ports (POST bodies are JSON):
//
//   POST /__control/reset          back to the state at start
//   GET  /__control/requests       what was received, oldest first: {host, method, path,
//                                  target, headers, body, misdirected}; control requests
//                                  are left out
//   GET  /__control/state          {hosts, authorizations, user, signdate, proxies, nodes,
//                                  codes, kelo: {request id: answer}}
//   POST /__control/user           merge patch of the UserInfo record; the member
//                                  "signdate" sets getSignInfo's date instead
//   POST /__control/proxies        {"list": [patch, ...]}: the tunnel list, each patch over
//                                  a complete UserProxy (an http/https tunnel without
//                                  connectAddress connects at its first domain)
//   POST /__control/nodes          {"list": [patch, ...]}: the node list, each patch over a
//                                  complete NodeInfo
//   POST /__control/node_status    {"list": [{"version": text}, ...]}, or {"list": null}
//                                  to derive it from the nodes (status 200 is online)
//   POST /__control/help_info      merge patch of {headalert: {status, title, type,
//                                  content}, qel_announce}
//   POST /__control/ip_lookup      the JSON body the IP lookup answers
//   POST /__control/mode           {"action": A, "mode": M, "msg": text, "delay_ms": n,
//                                  "authorization": text}: how action A answers from now
//                                  on. M: "ok", "refuse" (flag false, or code 403 for Kelo,
//                                  with msg), "null" (a JSON null body), "fail" (500),
//                                  "garbage" (an HTML page), "huge" (a 200 MB body,
//                                  streamed), "unterminated" (a JSON string of 20 MB that
//                                  never closes), "stall" (no answer until A's
//                                  control changes or a reset, at most 60 s), "limit" (429),
//                                  "pending" (204), and for pollLogin "badbox" (sealed by
//                                  another key) and "nokey" (no x-request-public-key).
//                                  delay_ms holds every answer back; authorization is sent
//                                  as a refreshed Authorization header and accepted from
//                                  then on. {"action": A} alone clears A.
//   POST /__control/path           {"host": H, "path": P, "status": n, "cors": false,
//                                  "stall": true, "delay_ms": n}: how host H answers P (the
//                                  path, or the path with its query when P holds a "?");
//                                  status answers that status with its standard text;
//                                  {"host", "path"} alone clears it
//   POST /__control/code           {"redirect_url": text}: a login code redeemable once
//                                  at /oauth2/callback with that redirect_url (default the
//                                  maker_static host's /pmqel_login) -> {"code"}
//   POST /__control/kelo           {"answer": A, "request_uuid": id}: A is "pending" (204),
//                                  "approve", "deny" or "expire"; without an id it applies
//                                  to every open request and to later ones. Requests start
//                                  pending; opening their authorization page approves them.
//   POST /__control/client         {"tunnel": id, "behaviour": B, "reason": text,
//                                  "delay_ms": n}: how the fake tunnel client runs tunnel
//                                  id (every tunnel without "tunnel"). B: "success" (the
//                                  default), "fail" ("启动失败: reason", exit 1), "silent",
//                                  "late" (success after delay_ms, default 3000), "stderr",
//                                  "sgr", "markup", "bytes" (not UTF-8). A token other than
//                                  the user's fails whatever the behaviour, with
//                                  "启动失败: 用户 token 无效".
//   GET  /__control/client/runs    the client runs: {argv, pid, tunnel, token_ok, behaviour}
//   POST /__control/client/run     asked by the fake client at its start
//   POST /__control/feed           the update feed's JSON answer
//   POST /__control/files/<name>   bytes then served at operator_large_files /files/<name>
//
// Actions: the /frp/api action names, "oauthLogin", "oauthCallback", "requestLogin",
// "pollLogin", "software", "help_info", "test", "archive", "updater".
//
// The API accepts the authorization given with --authorization (default
// "fake-authorization-0001") and every one the sign-ins hand out; logout revokes one. It
// takes getNodeStatus by GET and every other action by POST, and refuses a tunnel on a node
// that is not open to the user (status, full, group, real name, protocol).
// The sign-in page /oauth2/authorize sends the browser straight back to redirect_url with
// a fresh code bound to that redirect_url.
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_paths.h"
#include "shell/endpoints.h"

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using pq::testing::owner_of;

constexpr const char* kClientVersion = "0.51.0";
constexpr const char* kClientRelease = "/v0.51.0-fake/";
constexpr const char* kPageOrigin = "pq://localhost";

// The method each service API action takes.
std::string api_method(const std::string& action) { return action == "getNodeStatus" ? "GET" : "POST"; }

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

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read the fake tunnel client %s\n", path.c_str());
    std::exit(1);
  }
  return text.str();
}

std::string client_archive(const std::string& client) {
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
  archive_entry_set_size(entry, static_cast<la_int64_t>(client.size()));
  archive_write_header(a, entry);
  archive_write_data(a, client.data(), client.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

json envelope(bool flag, const std::string& msg, json data = nullptr) {
  return json{{"flag", flag}, {"msg", msg}, {"data", std::move(data)}};
}

json kelo_answer(int code, const std::string& msg, json data = nullptr) {
  return json{{"code", code}, {"msg", msg}, {"data", std::move(data)}};
}

void send_json(Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_text(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void send_page(Response& res, const std::string& body) {
  res.set_content("<!doctype html><meta charset=utf-8><body>" + body + "</body>", "text/html; charset=utf-8");
}

// A member of a JSON object, or the fallback when it is missing or of another type.
template <typename T>
T member(const json& object, const char* key, T fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const json& value = object[key];
  if constexpr (std::is_same_v<T, bool>) {
    return value.is_boolean() ? value.get<bool>() : fallback;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.is_string() ? value.get<std::string>() : fallback;
  } else {
    return value.is_number_integer() ? value.get<T>() : fallback;
  }
}

struct ActionControl {
  std::string mode = "ok";
  std::string msg;
  int delay_ms = 0;
  std::string authorization;
};

struct PathControl {
  int status = 0;
  bool cors = true;
  bool stall = false;
  int delay_ms = 0;
};

struct KeloRequest {
  std::string client_key;  // 32 bytes
  std::string answer;      // pending, approve, deny, expire
};

struct ClientPlan {
  std::string behaviour = "success";
  std::string reason;
  int delay_ms = 3000;
};

class FakeService {
 public:
  FakeService(std::map<std::string, std::string> hosts, std::string authorization, const std::string& client)
      : hosts_(std::move(hosts)), default_authorization_(std::move(authorization)), archive_(client_archive(client)) {
    crypto_box_keypair(server_pk_, server_sk_);
    reset();
  }

  void install(httplib::Server& server, const std::string& host) {
    server.new_task_queue = [] { return new httplib::ThreadPool(12); };
    auto route = [this, host](const Request& req, Response& res) { handle(host, req, res); };
    server.Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route).Options(".*", route);
  }

 private:
  std::string host(const std::string& key) const { return hosts_.at(key); }
  int dev_api_port() const {
    const std::string& base = hosts_.at("dev_api");
    return std::stoi(base.substr(base.rfind(':') + 1));
  }

  void reset() {
    std::lock_guard lock(mutex_);
    ++epoch_;
    released_.notify_all();
    actions_.clear();
    paths_.clear();
    requests_ = json::array();
    authorizations_ = {default_authorization_};
    codes_.clear();
    kelo_.clear();
    kelo_default_ = "pending";
    files_.clear();
    clients_.clear();
    client_runs_ = json::array();
    feed_ =
        json{{"version", "0.8.1"}, {"notes", ""}, {"pub_date", "2026-01-01T00:00:00Z"}, {"platforms", json::object()}};
    next_proxy_id_ = 2;
    user_ = json{{"id", 10001},
                 {"username", "tester"},
                 {"email", "tester@example.com"},
                 {"friendlyGroup", "普通用户"},
                 {"group", "normal"},
                 {"token", "fake-user-token-0001"},
                 {"used", 1},
                 {"proxies", 10},
                 {"outLimit", 1024},
                 {"inLimit", 1024},
                 {"regTime", "2024-01-01 00:00:00"},
                 {"traffic", 10240},
                 {"realname", true}};
    signdate_ = "2024-01-01 08:00:00";
    nodes_ = json::array();
    nodes_.push_back(node(1, {{"name", "本地测试节点"}, {"bandwidth", 1024}, {"allowPort", "(10000,60000)"}}));
    nodes_.push_back(
        node(2, {{"name", "海外测试节点"}, {"group", "vip;svip"}, {"classify", 3}, {"needRealname", true}}));
    nodes_.push_back(node(3, {{"name", "维护中的节点"},
                              {"status", 501},
                              {"classify", 2},
                              {"allowPort", ""},
                              {"protocolSupport", {{"http", false}, {"https", false}}}}));
    node_status_ = nullptr;
    proxies_ = json::array({proxy(1, {{"proxyName", "web"},
                                      {"friendlyNode", "本地测试节点"},
                                      {"connectAddress", "127.0.0.1:20001"},
                                      {"remotePort", 20001}})});
    help_info_ =
        json{{"headalert",
              {{"status", true}, {"title", "测试公告"}, {"type", "info"}, {"content", "<b>这是假服务的提示</b>"}}},
             {"qel_announce", "## 欢迎使用\n\n这是**假服务**发布的公告。"}};
    ip_lookup_ = json{{"ret", "ok"}, {"data", {{"ip", "203.0.113.7"}, {"location", {"中国", "上海", "电信"}}}}};
  }

  // A complete NodeInfo with the patch laid over it.
  json node(int id, const json& patch) const {
    json n = {{"id", id},
              {"name", "节点 " + std::to_string(id)},
              {"hostname", "127.0.0.1"},
              {"port", dev_api_port()},
              {"status", 200},
              {"description", "假服务的节点"},
              {"comments", ""},
              {"group", "normal;vip;svip"},
              {"classify", 1},
              {"bandwidth", 100},
              {"bandwidthMagnification", 1},
              {"needRealname", false},
              {"fullyLoaded", false},
              {"protocolSupport", {{"tcp", true}, {"udp", true}, {"http", true}, {"https", true}}},
              {"allowPort", nullptr},
              {"hostnameExt", ""},
              {"allowEc", false},
              {"maxOnlineMagnification", 1},
              {"unitcostEc", 0}};
    n.merge_patch(patch);
    return n;
  }

  // A complete UserProxy with the patch laid over it.
  json proxy(int id, const json& patch) const {
    json p = {{"id", id},
              {"proxyName", "tunnel-" + std::to_string(id)},
              {"proxyType", "tcp"},
              {"friendlyNode", "本地测试节点"},
              {"nid", 1},
              {"localIp", "127.0.0.1"},
              {"localPort", 8080},
              {"connectAddress", "127.0.0.1:" + std::to_string(20000 + id)},
              {"remotePort", 20000 + id},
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
              {"nodeHostname", "127.0.0.1"}};
    p.merge_patch(patch);
    std::string type = member<std::string>(p, "proxyType", "");
    if ((type == "http" || type == "https") && !(patch.is_object() && patch.contains("connectAddress"))) {
      json domains = json::parse(member<std::string>(p, "domain", ""), nullptr, false);
      p["connectAddress"] =
          domains.is_array() && !domains.empty() && domains[0].is_string() ? domains[0] : json("127.0.0.1");
    }
    return p;
  }

  // ---- routing ----

  void handle(const std::string& host, const Request& req, Response& res) {
    if (req.path.starts_with("/__control/")) return control(req, res);
    auto path_control = path_control_of(host, req);
    bool cors = !path_control || path_control->second.cors;
    if (req.method == "OPTIONS") {
      res.status = 204;
      if (cors) allow_page(res);
      return;
    }
    std::string owner = owner_of(req.path);
    bool misdirected = !owner.empty() && owner != host;
    record(host, req, misdirected);
    if (misdirected) {
      std::fprintf(stderr, "misdirected: %s %s sent to %s, served by %s\n", req.method.c_str(), req.target.c_str(),
                   host.c_str(), owner.c_str());
      send_text(res, 421, req.path + " is served by the " + owner + " host, not by " + host);
    } else if (!path_control || !apply_path_control(path_control->first, path_control->second, res)) {
      serve(host, req, res);
    }
    if (cors) allow_page(res);
  }

  static void allow_page(Response& res) {
    res.set_header("Access-Control-Allow-Origin", kPageOrigin);
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "authorization, content-type, accept, x-requested-with");
    res.set_header("Access-Control-Expose-Headers", "authorization");
  }

  void record(const std::string& host, const Request& req, bool misdirected) {
    std::lock_guard lock(mutex_);
    json headers = json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    requests_.push_back({{"host", host},
                         {"method", req.method},
                         {"path", req.path},
                         {"target", req.target},
                         {"headers", headers},
                         {"body", req.body},
                         {"misdirected", misdirected}});
  }

  void serve(const std::string& host, const Request& req, Response& res) {
    const std::string& p = req.path;
    if (host == "ip_lookup") return ip_lookup(res);
    if (p.starts_with("/frp/api/")) return api(p.substr(9), req, res);
    if (p == "/commonQuery/get") return common_query(req, res);
    if (p == "/oauth2/callback") return oauth_callback(req, res);
    if (p == "/oauth2/login") return oauth_login(req, res);
    if (p == "/oauth2/authorize") return oauth_authorize(req, res);
    if (p == "/keloAccess/requestLogin") return kelo_request(req, res);
    if (p == "/keloAccess/pollLogin") return kelo_poll(req, res);
    if (p == "/keloaccess/authorize") return kelo_approve(req, res);
    if (p == "/updater/pmqel") return updater(res);
    if (p.starts_with("/frpc/") && p.ends_with("/frpc_linux_amd64.tar.gz")) return archive(res);
    if (p.starts_with("/files/")) return file(p.substr(7), res);
    if (p.starts_with("/avatar/")) {
      return res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
                             R"(<circle cx="32" cy="32" r="30" fill="#6684a7"/></svg>)",
                             "image/svg+xml");
    }
    if (!owner_of(p).empty() || p == "/") return send_page(res, "Pelimor fake service: " + host + " " + p);
    send_text(res, 404, "Not Found");
  }

  // Waits for up to `ms`, or until the control named `key` changes or a reset comes.
  void hold(std::unique_lock<std::mutex>& lock, const std::string& key, std::chrono::milliseconds ms) {
    auto epoch = epoch_;
    auto generation = generations_[key];
    released_.wait_for(lock, ms, [&] { return epoch_ != epoch || generations_[key] != generation; });
  }

  void release(const std::string& key) {
    ++generations_[key];
    released_.notify_all();
  }

  static std::string path_key(const std::string& host, const std::string& path) { return "path " + host + " " + path; }

  std::optional<std::pair<std::string, PathControl>> path_control_of(const std::string& host, const Request& req) {
    std::lock_guard lock(mutex_);
    for (const std::string& path : {req.target, req.path}) {
      auto it = paths_.find(path_key(host, path));
      if (it != paths_.end()) return *it;
    }
    return std::nullopt;
  }

  // True when the control has given the answer.
  bool apply_path_control(const std::string& key, const PathControl& c, Response& res) {
    std::unique_lock lock(mutex_);
    if (c.delay_ms > 0) hold(lock, key, std::chrono::milliseconds(c.delay_ms));
    if (c.stall) {
      hold(lock, key, std::chrono::seconds(60));
      send_text(res, 504, "stalled");
      return true;
    }
    if (c.status > 0) {
      res.status = c.status;
      res.set_content("HTTP " + std::to_string(c.status), "text/plain");
      return true;
    }
    return false;
  }

  // 200 MB of a JSON string that never ends, streamed in 1 MiB pieces.
  static void send_huge(Response& res) {
    constexpr size_t kSize = 200'000'000;
    auto piece = std::make_shared<std::string>(1 << 20, 'a');
    (*piece)[0] = '"';
    res.set_chunked_content_provider("application/json", [piece](size_t offset, httplib::DataSink& sink) {
      size_t n = std::min(piece->size(), kSize - offset);
      if (!sink.write(piece->data(), n)) return false;
      if (offset + n >= kSize) sink.done();
      return true;
    });
  }

  // Applies a test's control of the action; true when the answer has been given.
  bool apply_action(const std::string& action, Response& res, bool kelo = false) {
    std::unique_lock lock(mutex_);
    auto it = actions_.find(action);
    if (it == actions_.end()) return false;
    ActionControl c = it->second;
    const std::string key = "action " + action;
    if (c.delay_ms > 0) hold(lock, key, std::chrono::milliseconds(c.delay_ms));
    if (!c.authorization.empty()) {
      authorizations_.insert(c.authorization);
      res.set_header("Authorization", c.authorization);
    }
    const std::string& mode = c.mode;
    if (mode == "stall") {
      hold(lock, key, std::chrono::seconds(60));
      send_text(res, 504, "stalled");
    } else if (mode == "refuse") {
      send_json(res, kelo ? kelo_answer(403, c.msg) : envelope(false, c.msg));
    } else if (mode == "null") {
      res.set_content("null", "application/json; charset=utf-8");
    } else if (mode == "fail") {
      send_json(res, kelo ? kelo_answer(500, "服务器内部错误") : envelope(false, "服务器内部错误"), 500);
    } else if (mode == "garbage") {
      res.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
    } else if (mode == "huge") {
      send_huge(res);
    } else if (mode == "unterminated") {
      res.set_content("{\"msg\":\"" + std::string(20'000'000, 'a'), "application/json");
    } else if (mode == "limit") {
      res.status = 429;
    } else if (mode == "pending") {
      res.status = 204;
    } else {
      return false;
    }
    return true;
  }

  std::string mode_of(const std::string& action) {
    std::lock_guard lock(mutex_);
    auto it = actions_.find(action);
    return it == actions_.end() ? "ok" : it->second.mode;
  }

  // ---- control ----

  void control(const Request& req, Response& res) {
    const std::string& p = req.path;
    if (p == "/__control/reset") {
      reset();
      return send_json(res, json{{"ok", true}});
    }
    if (req.method == "GET") {
      std::lock_guard lock(mutex_);
      if (p == "/__control/requests") return send_json(res, requests_);
      if (p == "/__control/client/runs") return send_json(res, client_runs_);
      if (p == "/__control/state") {
        json kelo = json::object();
        for (const auto& [id, request] : kelo_) kelo[id] = request.answer;
        return send_json(res, json{{"hosts", hosts_},
                                   {"authorizations", authorizations_},
                                   {"user", user_},
                                   {"signdate", signdate_},
                                   {"proxies", proxies_},
                                   {"nodes", nodes_},
                                   {"codes", codes_.size()},
                                   {"kelo", kelo}});
      }
      return send_json(res, json{{"error", "unknown control"}}, 404);
    }
    if (p.starts_with("/__control/files/")) {
      std::lock_guard lock(mutex_);
      files_[p.substr(17)] = req.body;
      return send_json(res, json{{"ok", true}});
    }
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return send_json(res, json{{"error", "body is not JSON"}}, 400);
    std::lock_guard lock(mutex_);
    auto ok = [&](json answer = json{{"ok", true}}) { send_json(res, answer); };
    const json patches = body.is_object() && body.contains("list") && body["list"].is_array() ? body["list"] : json();

    if (p == "/__control/mode" && body.contains("action") && body["action"].is_string()) {
      ActionControl c{member<std::string>(body, "mode", "ok"), member<std::string>(body, "msg", ""),
                      member<int>(body, "delay_ms", 0), member<std::string>(body, "authorization", "")};
      std::string action = body["action"].get<std::string>();
      if (c.mode == "ok" && c.delay_ms == 0 && c.authorization.empty()) {
        actions_.erase(action);
      } else {
        actions_[action] = c;
      }
      release("action " + action);
      return ok();
    }
    if (p == "/__control/path" && body.contains("host") && body.contains("path")) {
      std::string host = member<std::string>(body, "host", "");
      if (!hosts_.count(host)) return send_json(res, json{{"error", "unknown host " + host}}, 400);
      std::string key = path_key(host, member<std::string>(body, "path", ""));
      PathControl c{member<int>(body, "status", 0), member<bool>(body, "cors", true),
                    member<bool>(body, "stall", false), member<int>(body, "delay_ms", 0)};
      if (c.status == 0 && c.cors && !c.stall && c.delay_ms == 0) {
        paths_.erase(key);
      } else {
        paths_[key] = c;
      }
      release(key);
      return ok();
    }
    if (p == "/__control/user" && body.is_object()) {
      if (body.contains("signdate")) {
        signdate_ = member<std::string>(body, "signdate", signdate_);
        body.erase("signdate");
      }
      user_.merge_patch(body);
      return ok(user_);
    }
    // A list of complete records, ids counted on from the last one a patch names.
    auto records = [&](json& list, auto make) {
      list = json::array();
      int next = 1;
      for (const auto& patch : patches) {
        int id = member<int>(patch, "id", next);
        list.push_back((this->*make)(id, patch));
        next = std::max(next, id + 1);
      }
      return next;
    };
    if (p == "/__control/proxies" && patches.is_array()) {
      next_proxy_id_ = records(proxies_, &FakeService::proxy);
      user_["used"] = proxies_.size();
      return ok(proxies_);
    }
    if (p == "/__control/nodes" && patches.is_array()) {
      records(nodes_, &FakeService::node);
      return ok(nodes_);
    }
    if (p == "/__control/node_status" && body.is_object() && body.contains("list")) {
      node_status_ = body["list"].is_array() ? body["list"] : json(nullptr);
      return ok();
    }
    if (p == "/__control/help_info" && body.is_object()) {
      help_info_.merge_patch(body);
      return ok(help_info_);
    }
    if (p == "/__control/ip_lookup") {
      ip_lookup_ = body;
      return ok();
    }
    if (p == "/__control/code") {
      std::string code = random_hex(12);
      codes_[code] = member<std::string>(body, "redirect_url", host("maker_static") + "/pmqel_login");
      return ok(json{{"code", code}});
    }
    if (p == "/__control/kelo") {
      std::string answer = member<std::string>(body, "answer", "");
      if (answer != "pending" && answer != "approve" && answer != "deny" && answer != "expire") {
        return send_json(res, json{{"error", "answer is pending, approve, deny or expire"}}, 400);
      }
      if (body.contains("request_uuid")) {
        auto it = kelo_.find(member<std::string>(body, "request_uuid", ""));
        if (it == kelo_.end()) return send_json(res, json{{"error", "no such request"}}, 404);
        it->second.answer = answer;
      } else {
        for (auto& [id, request] : kelo_) request.answer = answer;
        kelo_default_ = answer;
      }
      return ok();
    }
    if (p == "/__control/client") {
      ClientPlan plan{member<std::string>(body, "behaviour", "success"), member<std::string>(body, "reason", ""),
                      member<int>(body, "delay_ms", 3000)};
      clients_[member<std::string>(body, "tunnel", "")] = plan;
      return ok();
    }
    if (p == "/__control/client/run") return client_run(body, res);
    if (p == "/__control/feed") {
      feed_ = body;
      return ok();
    }
    send_json(res, json{{"error", "unknown control"}}, 404);
  }

  // The fake tunnel client's question at its start (the lock is held).
  void client_run(const json& body, Response& res) {
    json argv = body.value("argv", json::array());
    std::string token;
    for (size_t i = 0; argv.is_array() && i + 1 < argv.size(); ++i) {
      if (argv[i] == "-u" && argv[i + 1].is_string()) token = argv[i + 1].get<std::string>();
    }
    std::string tunnel = member<std::string>(body, "tunnel", "");
    auto it = clients_.find(tunnel);
    if (it == clients_.end()) it = clients_.find("");
    ClientPlan plan = it == clients_.end() ? ClientPlan{} : it->second;
    std::string user_token = member<std::string>(user_, "token", "");
    bool token_ok = !user_token.empty() && token == user_token;
    client_runs_.push_back({{"argv", argv},
                            {"pid", body.value("pid", json())},
                            {"tunnel", tunnel},
                            {"token_ok", token_ok},
                            {"behaviour", plan.behaviour}});
    send_json(res, json{{"token_ok", token_ok},
                        {"behaviour", plan.behaviour},
                        {"reason", plan.reason},
                        {"delay_ms", plan.delay_ms}});
  }

  // ---- sign-in ----

  std::string issue_authorization() {
    std::string authorization = "fake-auth-" + random_hex(16);
    authorizations_.insert(authorization);
    return authorization;
  }

  void oauth_login(const Request& req, Response& res) {
    if (apply_action("oauthLogin", res)) return;
    if (!req.has_param("redirect_url")) return send_json(res, envelope(false, "缺少 redirect_url"));
    send_json(res, envelope(true, "ok",
                            host("idp_account") + "/oauth2/authorize?redirect_url=" +
                                httplib::detail::encode_query_param(req.get_param_value("redirect_url"))));
  }

  // The identity provider's page: the user is taken as signed in and sent back with a code.
  void oauth_authorize(const Request& req, Response& res) {
    std::string redirect = req.get_param_value("redirect_url");
    if (redirect.empty()) return send_json(res, envelope(false, "缺少 redirect_url"), 400);
    std::string code = random_hex(12);
    {
      std::lock_guard lock(mutex_);
      codes_[code] = redirect;
    }
    res.set_redirect(redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code);
  }

  // The code exchange takes its two fields from a form body only; a code is redeemed once,
  // with the redirect_url it was issued for.
  void oauth_callback(const Request& req, Response& res) {
    if (apply_action("oauthCallback", res)) return;
    if (req.method != "POST" ||
        !req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      return send_json(res, envelope(false, "请求格式无效"), 400);
    }
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    auto field = [&](const char* name) -> std::optional<std::string> {
      auto it = form.find(name);
      return it == form.end() ? std::nullopt : std::optional(it->second);
    };
    auto code = field("code");
    auto redirect = field("redirect_url");
    std::lock_guard lock(mutex_);
    auto it = code ? codes_.find(*code) : codes_.end();
    if (it == codes_.end()) return send_json(res, envelope(false, "授权码无效或已被使用"), 400);
    if (!redirect || *redirect != it->second)
      return send_json(res, envelope(false, "redirect_url 与授权时不一致"), 400);
    codes_.erase(it);
    std::string authorization = issue_authorization();
    res.set_header("Authorization", authorization);
    send_json(res, envelope(true, "登录成功", authorization));
  }

  void kelo_request(const Request& req, Response& res) {
    if (apply_action("requestLogin", res, true)) return;
    auto body = json::parse(req.body, nullptr, false);
    std::optional<std::string> key;
    if (req.method == "POST" && body.is_object() && body.contains("public_key") && body["public_key"].is_string()) {
      key = decode_public_key(body["public_key"].get<std::string>());
    }
    if (!key) return send_json(res, kelo_answer(400, "public_key 无效"), 400);
    std::string id = random_hex(4) + "-" + random_hex(2) + "-" + random_hex(2) + "-" + random_hex(6);
    {
      std::lock_guard lock(mutex_);
      kelo_[id] = KeloRequest{*key, kelo_default_};
    }
    send_json(res, kelo_answer(200, "ok",
                               {{"authorization_url", host("console") + "/keloaccess/authorize?keloaccess=" + id},
                                {"request_uuid", id}}));
  }

  // The authorization page on the web console: the user approves the request.
  void kelo_approve(const Request& req, Response& res) {
    std::lock_guard lock(mutex_);
    auto it = kelo_.find(req.get_param_value("keloaccess"));
    if (it == kelo_.end()) return send_page(res, "<p>请求不存在或已完成</p>");
    it->second.answer = "approve";
    send_page(res, "<p>已授权，请回到 Pelimor Qel</p>");
  }

  void kelo_poll(const Request& req, Response& res) {
    if (apply_action("pollLogin", res, true)) return;
    std::string mode = mode_of("pollLogin");
    std::string id = req.get_param_value("request_uuid");
    std::string authorization;
    std::string client_key;
    {
      std::lock_guard lock(mutex_);
      auto it = kelo_.find(id);
      if (req.method != "GET" || it == kelo_.end()) return send_json(res, kelo_answer(404, "请求不存在或已完成"));
      const std::string& answer = it->second.answer;
      if (answer == "pending") {
        res.status = 204;
        return;
      }
      if (answer == "deny") return send_json(res, kelo_answer(403, "用户已拒绝授权"));
      if (answer == "expire") return send_json(res, kelo_answer(410, "授权请求已过期"));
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
      return send_json(res, kelo_answer(500, "加密失败"), 500);
    }
    if (mode != "nokey") {
      res.set_header("x-request-public-key",
                     base64(std::string(reinterpret_cast<char*>(server_pk_), sizeof server_pk_)));
    }
    send_json(res, kelo_answer(200, "ok", {{"authorization_data", base64(sealed)}, {"request_uuid", id}}));
  }

  // ---- service API ----

  bool signed_in(const Request& req) {
    std::lock_guard lock(mutex_);
    return authorizations_.count(req.get_header_value("authorization")) > 0;
  }

  void api(const std::string& action, const Request& req, Response& res) {
    if (apply_action(action, res)) return;
    if (!signed_in(req)) return send_json(res, envelope(false, "登录失效，请重新登录"), 401);
    if (req.method != api_method(action)) return send_json(res, envelope(false, "请求方法不支持"), 405);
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
    if (action == "getSignInfo") return send_json(res, envelope(true, "获取成功", {{"signdate", signdate_}}));
    if (action == "getUserProxies") {
      return send_json(res, envelope(true, "获取成功", {{"list", proxies_}, {"total", proxies_.size()}}));
    }
    if (action == "getNodeList") return send_json(res, envelope(true, "获取成功", {{"list", nodes_}}));
    if (action == "getNodeStatus") {
      if (node_status_.is_array()) return send_json(res, envelope(true, "获取成功", node_status_));
      json list = json::array();
      for (const auto& n : nodes_) list.push_back({{"version", n["status"] == 200 ? kClientVersion : ""}});
      return send_json(res, envelope(true, "获取成功", list));
    }
    if (action == "newProxy") {
      if (body.contains("proxy_id")) return send_json(res, envelope(false, "请求参数无效"));
      return save_proxy(body, std::nullopt, res);
    }
    int id = member<int>(body, "proxy_id", -1);
    json* proxy = find_proxy(id);
    if (action == "editProxy" || action == "removeProxy" || action == "changeProxy") {
      if (!proxy) return send_json(res, envelope(false, "隧道不存在"));
    }
    if (action == "editProxy") return save_proxy(body, id, res);
    if (action == "changeProxy") {
      if (!body.contains("proxy_do") || !body["proxy_do"].is_boolean()) {
        return send_json(res, envelope(false, "请求参数无效"));
      }
      (*proxy)["status"] = body["proxy_do"].get<bool>();
      return send_json(res, envelope(true, body["proxy_do"].get<bool>() ? "隧道已启用" : "隧道已禁用"));
    }
    if (action == "removeProxy") {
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

  // Why the user may not put a tunnel of this type on the node, or nothing.
  std::optional<std::string> node_refusal(const json& node, const std::string& type) {
    std::string group = member<std::string>(user_, "group", "");
    if (member<int>(node, "status", 0) != 200) return "节点当前不可用";
    if (member<bool>(node, "fullyLoaded", false)) return "节点已满载";
    if (group.empty() || member<std::string>(node, "group", "").find(group) == std::string::npos) {
      return "您没有使用该节点的权限";
    }
    if (member<bool>(node, "needRealname", false) && !member<bool>(user_, "realname", false)) {
      return "该节点需要先完成实名认证";
    }
    if (!member<bool>(node.value("protocolSupport", json::object()), type.c_str(), false)) {
      return "节点不支持该协议";
    }
    return std::nullopt;
  }

  // Creates a tunnel, or changes tunnel `editing`, from a ProxyForm (the lock is held).
  void save_proxy(const json& form, std::optional<int> editing, Response& res) {
    auto text = [&](const char* key) { return member<std::string>(form, key, ""); };
    auto number = [&](const char* key) { return member<int>(form, key, -1); };
    auto flag = [&](const char* key) { return member<bool>(form, key, false); };

    std::string name = text("name"), type = text("type");
    int node_id = number("node_id"), local_port = number("local_port"), remote_port = number("remote_port");
    if (name.empty()) return send_json(res, envelope(false, "隧道名称不能为空"));
    const json* node = find_node(node_id);
    if (!node) return send_json(res, envelope(false, "节点不存在"));
    if (type != "tcp" && type != "udp" && type != "http" && type != "https") {
      return send_json(res, envelope(false, "不支持的隧道类型"));
    }
    if (auto refused = node_refusal(*node, type)) return send_json(res, envelope(false, *refused));
    if (local_port < 1 || local_port > 65535) return send_json(res, envelope(false, "本地端口无效"));
    for (const auto& p : proxies_) {
      if (editing && p["id"] == *editing) continue;
      if (p["proxyName"] == name) return send_json(res, envelope(false, "隧道名称已存在"));
      if ((type == "tcp" || type == "udp") && p["nid"] == node_id && p["remotePort"] == remote_port) {
        return send_json(res, envelope(false, "远程端口已被占用"));
      }
    }
    std::string connect = member<std::string>(*node, "hostname", "127.0.0.1");
    json domains = json::array();
    if (type == "tcp" || type == "udp") {
      int low = 1, high = 65535;
      std::string allowed = member<std::string>(*node, "allowPort", "");
      if (!allowed.empty()) std::sscanf(allowed.c_str(), "(%d,%d)", &low, &high);
      if (remote_port < low || remote_port > high)
        return send_json(res, envelope(false, "远程端口不在节点允许的范围内"));
      connect += ":" + std::to_string(remote_port);
    } else {
      domains = json::parse(text("domain_bind"), nullptr, false);
      if (!domains.is_array() || domains.empty() || !domains[0].is_string()) {
        return send_json(res, envelope(false, "请绑定至少一个域名"));
      }
      connect = domains[0].get<std::string>();
      remote_port = -1;
    }
    if (!editing && proxies_.size() >= user_["proxies"].get<size_t>()) {
      return send_json(res, envelope(false, "隧道数量已达上限"));
    }
    json saved = proxy(editing ? *editing : next_proxy_id_,
                       {{"proxyName", name},
                        {"proxyType", type},
                        {"friendlyNode", (*node)["name"]},
                        {"nid", node_id},
                        {"localIp", text("local_addr").empty() ? "127.0.0.1" : text("local_addr")},
                        {"localPort", local_port},
                        {"connectAddress", connect},
                        {"remotePort", remote_port},
                        {"useCompression", flag("dataGzip")},
                        {"useEncryption", flag("dataEncrypt")},
                        {"domain", domains.dump()},
                        {"custom", text("custom")},
                        {"autoTls", text("autoTls").empty() ? "false" : text("autoTls")},
                        {"forceHttps", flag("forceHttps")},
                        {"proxyProtocolVersion", flag("proxyProtocolVersion")},
                        {"nodeHostname", (*node)["hostname"]}});
    if (editing) {
      json* old = find_proxy(*editing);
      saved["status"] = (*old)["status"];
      saved["online"] = (*old)["online"];
      *old = saved;
      return send_json(res, envelope(true, "修改成功"));
    }
    ++next_proxy_id_;
    proxies_.push_back(saved);
    user_["used"] = proxies_.size();
    send_json(res, envelope(true, "创建成功"));
  }

  // ---- downloads and queries ----

  void common_query(const Request& req, Response& res) {
    std::string key = req.get_param_value("key");
    if (apply_action(key, res)) return;
    if (req.method != "GET") return send_json(res, envelope(false, "请求方法不支持"), 405);
    std::lock_guard lock(mutex_);
    if (key == "software") {
      return send_json(res, envelope(true, "ok",
                                     {{"latest", kClientRelease},
                                      {"source", json::array({{{"label", "本地假服务"},
                                                               {"value", host("operator_large_files") + "/frpc"}}})}}));
    }
    if (key == "help_info") return send_json(res, envelope(true, "ok", help_info_));
    if (key == "test") return send_json(res, envelope(true, "ok", "test"));
    send_json(res, envelope(false, "未知的查询"), 404);
  }

  void ip_lookup(Response& res) {
    std::lock_guard lock(mutex_);
    send_json(res, ip_lookup_);
  }

  void archive(Response& res) {
    if (apply_action("archive", res)) return;
    res.set_content(archive_, "application/gzip");
  }

  void updater(Response& res) {
    if (apply_action("updater", res)) return;
    std::lock_guard lock(mutex_);
    send_json(res, feed_);
  }

  void file(const std::string& name, Response& res) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end()) return send_text(res, 404, "Not Found");
    res.set_content(it->second, "application/octet-stream");
  }

  const std::map<std::string, std::string> hosts_;
  const std::string default_authorization_;
  const std::string archive_;
  unsigned char server_pk_[crypto_box_PUBLICKEYBYTES];
  unsigned char server_sk_[crypto_box_SECRETKEYBYTES];

  std::mutex mutex_;
  std::condition_variable released_;
  uint64_t epoch_ = 0;                           // changed by every reset
  std::map<std::string, uint64_t> generations_;  // changed with each control
  std::map<std::string, ActionControl> actions_;
  std::map<std::string, PathControl> paths_;
  json requests_;
  std::set<std::string> authorizations_;
  std::map<std::string, std::string> codes_;  // code -> the redirect_url it was issued for
  std::map<std::string, KeloRequest> kelo_;
  std::string kelo_default_;
  std::map<std::string, std::string> files_;
  std::map<std::string, ClientPlan> clients_;  // tunnel id ("" for every tunnel) -> plan
  json client_runs_;
  json feed_;
  json user_, nodes_, node_status_, proxies_, help_info_, ip_lookup_;
  std::string signdate_;
  int next_proxy_id_ = 2;
};

void write_deployment(const std::string& path, const std::map<std::string, std::string>& hosts) {
  json record = json::object();
  for (const auto& [key, value] : pq::shell::deployment().items()) {
    record[key] = key == "service_domain" ? json("127.0.0.1") : json(hosts.at(key));
  }
  std::string temp = path + ".tmp";
  std::ofstream(temp) << record.dump(2) << '\n';
  std::rename(temp.c_str(), path.c_str());  // readers never see half a file
}

// The port of every host of a deployment record ("http://127.0.0.1:<port>").
std::map<std::string, int> earlier_ports(const std::string& path) {
  std::map<std::string, int> ports;
  std::ifstream in(path);
  json record = json::parse(in, nullptr, false);
  if (!record.is_object()) return ports;
  for (const auto& [key, value] : record.items()) {
    if (!value.is_string()) continue;
    const auto& address = value.get_ref<const std::string&>();
    auto colon = address.rfind(':');
    if (colon != std::string::npos && address.starts_with("http://"))
      ports[key] = std::atoi(address.c_str() + colon + 1);
  }
  return ports;
}

// A port of its own below the range the kernel hands out to outgoing connections: while the
// service is away between two runs, no connection of the launcher, the browser driver or
// anything else on the machine can take it as its local port, so the next run gets it back.
int bind_outside_ephemeral_range(httplib::Server& server) {
  int low = 32768, high = 60999;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); !(range >> low >> high)) low = 32768;
  constexpr int kFirst = 10000;
  if (low - kFirst < 1000) return server.bind_to_any_port("127.0.0.1");
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> port(kFirst, low - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int wanted = port(pick);
    if (server.bind_to_port("127.0.0.1", wanted)) return wanted;
  }
  return server.bind_to_any_port("127.0.0.1");
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  int port = 0;
  std::string deployment_path;
  std::string authorization = "fake-authorization-0001";
  std::string client_path = PQ_FAKE_CLIENT;
  std::map<std::string, int> ports_of;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--write-deployment" && i + 1 < argc) {
      deployment_path = argv[++i];
    } else if (arg == "--authorization" && i + 1 < argc) {
      authorization = argv[++i];
    } else if (arg == "--client" && i + 1 < argc) {
      client_path = argv[++i];
    } else if (arg == "--ports-of" && i + 1 < argc) {
      ports_of = earlier_ports(argv[++i]);
    } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
      port = std::atoi(arg.c_str());
    } else {
      std::fprintf(stderr,
                   "usage: %s [--port N | N] [--write-deployment PATH] [--authorization TEXT] [--client PATH] "
                   "[--ports-of PATH]\n",
                   argv[0]);
      return 2;
    }
  }

  // One server per host of the record, dev_api on the port asked for.
  std::map<std::string, std::unique_ptr<httplib::Server>> servers;
  std::map<std::string, std::string> hosts;
  int dev_api_port = 0;
  for (const auto& [key, value] : pq::shell::deployment().items()) {
    if (key == "service_domain") continue;
    auto server = std::make_unique<httplib::Server>();
    // Without the library's SO_REUSEPORT: a port another service listens on is refused rather
    // than shared with it.
    server->set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int wanted = key == "dev_api" && port != 0 ? port : ports_of.contains(key) ? ports_of.at(key) : 0;
    int bound =
        wanted ? (server->bind_to_port("127.0.0.1", wanted) ? wanted : -1) : bind_outside_ephemeral_range(*server);
    if (bound <= 0) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1:%d for %s\n", wanted, key.c_str());
      return 1;
    }
    if (key == "dev_api") dev_api_port = bound;
    hosts[key] = "http://127.0.0.1:" + std::to_string(bound);
    servers[key] = std::move(server);
  }
  FakeService service(hosts, authorization, read_whole(client_path));
  std::vector<std::thread> listeners;
  for (auto& [key, server] : servers) {
    service.install(*server, key);
    if (key != "dev_api") listeners.emplace_back([s = server.get()] { s->listen_after_bind(); });
  }
  if (!deployment_path.empty()) write_deployment(deployment_path, hosts);
  std::cout << "listening " << dev_api_port << std::endl;
  bool ok = servers["dev_api"]->listen_after_bind();
  for (auto& [key, server] : servers) server->stop();
  for (auto& t : listeners) t.join();
  return ok ? 0 : 1;
}
