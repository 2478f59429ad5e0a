#include "access/oauth.h"

#include "access/api_proxy.h"
#include "access/common.h"
#include "platform/common/http_client.h"
#include "platform/common/json_body.h"
#include "platform/common/loopback_server.h"
#include "platform/webview/events.h"
#include "shell/endpoints.h"

namespace pq::access {
namespace {

using nlohmann::json;

// Keeps empty pieces: "a&&b" gives "a", "" and "b", and an empty text gives one empty piece. The
// result therefore has at least one element, and at least two whenever the separator occurs.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(at, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

std::string loopback_base(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The script reads the code from the page's own query and puts it only into the
// pelimor:// link, URI-encoded; the failure card is built from text nodes.
const char* kCallbackPage = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>正在登录至启动器</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { background: #f5f3f3; display: flex; align-items: center; justify-content: center;
         font-family: "Noto Sans CJK SC", "Microsoft YaHei", sans-serif; color: #333; }
  .card { background: #fff; padding: 60px; border-radius: 4px; box-shadow: 0 2px 3px #c8d0d8;
          text-align: center; max-width: 520px; }
  .badge { position: relative; width: 120px; height: 120px; margin: 0 auto 24px; }
  .seal { width: 120px; height: 120px; animation: turn 35s linear infinite; }
  .check { position: absolute; left: 0; top: 0; width: 120px; height: 120px; }
  .star { position: absolute; width: 14px; height: 14px; transform: scale(0);
          animation: twinkle 3s ease-in-out infinite; }
  .s1 { left: -18px; top: 10px; animation-delay: 1.5s; }
  .s2 { right: -20px; top: 0; animation-delay: 2s; }
  .s3 { left: -26px; top: 70px; animation-delay: 4s; }
  .s4 { right: -28px; top: 64px; animation-delay: 6.5s; }
  .s5 { left: 20px; bottom: -22px; animation-delay: 8s; }
  .s6 { right: 16px; bottom: -24px; animation-delay: 9.5s; }
  @keyframes turn { to { transform: rotate(360deg); } }
  @keyframes twinkle { 0%, 100% { transform: scale(0); } 50% { transform: scale(1); } }
  h1 { font-size: 24px; font-weight: 600; margin: 0 0 16px; }
  p { line-height: 1.7; margin: 8px 0; }
</style>
</head>
<body>
<div class="card" id="card">
  <div class="badge">
    <svg class="seal" viewBox="0 0 120 120" aria-hidden="true">
      <path fill="#6684a7" d="M60 4l9 7 11-3 5 10 11 2 1 11 9 6-3 11 6 9-6 9 3 11-9 6-1 11-11 2-5 10-11-3-9 7-9-7-11 3-5-10-11-2-1-11-9-6 3-11-6-9 6-9-3-11 9-6 1-11 11-2 5-10 11 3z"/>
    </svg>
    <svg class="check" viewBox="0 0 120 120" aria-hidden="true">
      <path fill="none" stroke="#fff" stroke-width="9" stroke-linecap="round" stroke-linejoin="round" d="M38 62l15 15 30-32"/>
    </svg>
    <svg class="star s1" viewBox="0 0 10 10"><path fill="#6684a7" d="M5 0l1.2 3.8L10 5 6.2 6.2 5 10 3.8 6.2 0 5l3.8-1.2z"/></svg>
    <svg class="star s2" viewBox="0 0 10 10"><path fill="#6684a7" d="M5 0l1.2 3.8L10 5 6.2 6.2 5 10 3.8 6.2 0 5l3.8-1.2z"/></svg>
    <svg class="star s3" viewBox="0 0 10 10"><path fill="#6684a7" d="M5 0l1.2 3.8L10 5 6.2 6.2 5 10 3.8 6.2 0 5l3.8-1.2z"/></svg>
    <svg class="star s4" viewBox="0 0 10 10"><path fill="#6684a7" d="M5 0l1.2 3.8L10 5 6.2 6.2 5 10 3.8 6.2 0 5l3.8-1.2z"/></svg>
    <svg class="star s5" viewBox="0 0 10 10"><path fill="#6684a7" d="M5 0l1.2 3.8L10 5 6.2 6.2 5 10 3.8 6.2 0 5l3.8-1.2z"/></svg>
    <svg class="star s6" viewBox="0 0 10 10"><path fill="#6684a7" d="M5 0l1.2 3.8L10 5 6.2 6.2 5 10 3.8 6.2 0 5l3.8-1.2z"/></svg>
  </div>
  <h1>登录已授权</h1>
  <p>请点击浏览器提示中的“打开”操作，将自动拉起启动器。<br>之后，您可以安全关闭本窗口。</p>
  <p>请回到 Pelimor Qel 以继续</p>
</div>
<script>
  window.addEventListener('load', function () {
    var code = new URLSearchParams(window.location.search).get('code');
    if (code) {
      setTimeout(function () {
        window.location.href = 'pelimor://login?code=' + encodeURIComponent(code);
      }, 1000);
      return;
    }
    var card = document.getElementById('card');
    while (card.firstChild) card.removeChild(card.firstChild);
    var lines = [['h1', ['登录失败：参数缺失']],
                 ['p', ['URL中未找到code参数，请检查访问链接是否正确']],
                 ['p', ['请确保已安装最新版 Pelimor Qel', '检查浏览器是否阻止了打开客户端的操作']]];
    lines.forEach(function (line) {
      var element = document.createElement(line[0]);
      line[1].forEach(function (text, i) {
        if (i > 0) element.appendChild(document.createElement('br'));
        element.appendChild(document.createTextNode(text));
      });
      card.appendChild(element);
    });
  });
</script>
</body>
</html>
)HTML";

}  // namespace

// nlohmann finds this by argument-dependent lookup when complete_oauth_login converts an answer,
// so it must stay in the namespace of the type. The key names are what listeners of "oauth-auth"
// read.
void to_json(json& j, const OAuthResponse& response) {
  j = json{{"authorization", response.authorization},
           {"flag", response.flag},
           {"msg", response.msg},
           {"data", response.data}};
}

// The string is built once, on the first call, and lives until the program ends, so the reference
// stays valid.
const std::string& callback_page() {
  static const std::string page = kCallbackPage;
  return page;
}

std::string callback_code(const std::string& url) {
  auto parts = split(url, '?');
  if (parts.size() < 2) return "";
  for (const auto& piece : split(parts[1], '&')) {
    // The comparison includes the "=", so "codec=1" does not match, and the split is sure to have
    // a second piece.
    if (piece.size() >= 5 && piece.compare(0, 5, "code=") == 0) return split(piece, '=')[1];
  }
  return "";
}

Result<std::string> start_local_oauth_server(Spawn spawn) {
  // Binding comes first because the system picks the port, and both the handler and the returned
  // address need it.
  auto socket = platform::bind_loopback();
  if (!socket) return fail(socket.error());
  const uint16_t port = socket->port;
  // The server hands over each request target exactly as it was sent; an HTTP library
  // that parses the target first refuses some that a browser may bring.
  auto served = platform::serve_loopback(std::move(socket.value()), [port, spawn](const platform::RawRequest& request) {
    const std::string& target = request.target;
    // Compares the first 15 characters only, the length of the path, so a query may follow. Other
    // requests a browser makes on its own, such as for an icon, get the 404 and leave the server
    // waiting for the real redirect.
    if (target.compare(0, 15, "/oauth_callback") != 0) {
      return platform::RawAnswer{404, "text/plain", "Not Found", false};
    }
    std::string url = loopback_base(port) + target;
    std::string code = callback_code(url);
    (void)platform::emit("oauth-code", json{{"code", code}, {"url", url}});
    // Spawned so that the browser gets its page without waiting for the exchange. The event above
    // goes out before this, so "oauth-code" is emitted ahead of "oauth-auth". The lambda copies
    // the code and port, since it may run after the handler has returned.
    if (!code.empty()) spawn([code, port] { complete_oauth_login(code, port); });
    // The page is sent even when there is no code; its script then shows the failure card.
    return platform::RawAnswer{200, "text/html; charset=utf-8", callback_page(), true};
  });
  if (!served) return fail(served.error());
  return loopback_base(port);
}

// Succeeds only if the response has a usable Authorization header and a body that decodes as JSON.
// A flag of false in the body is still a success here, so callers must look at the flag too.
Result<OAuthResponse> oauth_callback(const std::string& code, const std::optional<std::string>& redirect_url) {
  http::Client client;
  http::Request request;
  request.method = "POST";
  request.url = shell::endpoint("dev_api") + "/oauth2/callback";
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  // Only an absent redirect URL takes the default; an empty one is sent as it is. OAuth expects
  // the same redirect URL here as in the request that produced the code.
  std::string redirect = redirect_url ? *redirect_url : shell::endpoint("maker_static") + "/pmqel_login";
  request.body = http::form_encode({{"code", code}, {"redirect_url", redirect}});
  request.max_body_bytes = kMaxApiAnswerBytes;

  auto response = client.send(request);
  if (!response) return fail(response.error());
  auto authorization = response->header("authorization");
  // The authorization comes in a response header, so without it the sign-in has failed whatever
  // the body says.
  if (!authorization) return fail("登录失败: 未能找到 Authorization");
  if (!is_visible_ascii(*authorization)) return fail("failed to convert header to a str");

  auto body = platform::decode_json_body(response->body);
  if (!body) return fail(body.error());
  OAuthResponse answer;
  answer.authorization = *authorization;
  const json& j = body.value();
  // A body that is JSON but no object, such as null, leaves the flag false and the texts empty,
  // while the authorization is kept.
  if (j.is_object()) {
    // The type is checked first because get<std::string> throws on other types. A missing key, a
    // null or a number gives an empty text.
    auto text_of = [&](const char* key) {
      auto it = j.find(key);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = j.find("flag");
    // Only a JSON true sets the flag; 1 or "true" leaves it false.
    answer.flag = flag != j.end() && flag->is_boolean() && flag->get<bool>();
    answer.msg = text_of("msg");
    answer.data = text_of("data");
  }
  return answer;
}

// Runs as spawned work with no caller to take an error, so a failure becomes an event as well.
// That event has only flag and msg, without authorization or data, and listeners must not count on
// those keys. The redirect URL is rebuilt from the port to name the address that the browser was
// sent to.
void complete_oauth_login(const std::string& code, uint16_t port) {
  auto answer = oauth_callback(code, loopback_base(port) + "/oauth_callback");
  if (answer) {
    (void)platform::emit("oauth-auth", json(answer.value()));
  } else {
    (void)platform::emit("oauth-auth", json{{"flag", false}, {"msg", answer.error()}});
  }
}

}  // namespace pq::access
