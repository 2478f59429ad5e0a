/*
 * Carries an update through three steps that the caller drives in order: check, download and
 * install. The steps keep no state between them, so the caller passes the Update from check to
 * download and the package from download to install. Expected failures come back as a failed
 * Result with a text. The whole package is held in memory, and download answers it only after its
 * signature matched the configured key.
 */
#include "platform/desktop/updater.h"

#include <utility>

#include "platform/common/http_client.h"
#include "platform/common/programs.h"

namespace pq::platform::updater {
namespace {

namespace fs = std::filesystem;

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<Updater> make_updater(Settings settings) {
  if (settings.endpoints.empty()) return fail("the updater has no feed endpoint");
  if (settings.public_key.empty()) return fail("the updater has no public key");
  if (settings.current_version.empty()) return fail("the updater has no running version");
  // A comparison supplied by the caller may use any version scheme, so only the built-in one needs
  // a semantic running version. "build-42" passes with is_newer set and fails without it.
  if (!settings.is_newer && !parse_semver(settings.current_version)) {
    return fail("the running version is not a semantic version: " + settings.current_version);
  }
  return Updater(std::move(settings));
}

Result<std::optional<Update>> Updater::check() const {
  // Stays the answer only if the list is empty, which the public constructor permits although
  // make_updater refuses it.
  std::string last_error = "the updater has no feed endpoint";
  for (const auto& endpoint : settings_.endpoints) {
    http::Client client;
    http::Request request;
    request.url = endpoint;
    request.max_body_bytes = kMaxFeedBytes;
    // A failed transfer or a status outside 200 to 299 moves on to the next endpoint. The first
    // successful answer is final: if its feed is malformed, the check fails without asking the
    // others. With answers 503 and then 200, the second feed decides; if all fail, the error of
    // the last one is reported.
    auto response = client.send(request);
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (!is_success(response->status)) {
      last_error = "the update feed answered " + status_text(response->status);
      continue;
    }
    // The version decides first: an older feed need not list this platform.
    auto feed = read_feed(response->body);
    if (!feed) return fail(feed.error());
    auto offered = feed_version(feed.value());
    if (!offered) return fail(offered.error());
    const std::string& running = settings_.current_version;
    // The caller's comparison cannot fail, so its bool is wrapped to share the error check with
    // semver_newer. Both take the running version first.
    Result<bool> newer = settings_.is_newer ? Result<bool>(settings_.is_newer(running, offered.value()))
                                            : semver_newer(running, offered.value());
    if (!newer) return fail(newer.error());
    if (!newer.value()) return std::optional<Update>();
    // Reads the same body again, now for the package of the target; a feed without one is an error
    // only at this point, when its version is newer.
    auto update = parse_feed(response->body, settings_.target);
    if (!update) return fail(update.error());
    return std::optional<Update>(std::move(update.value()));
  }
  return fail(last_error);
}

Result<std::string> Updater::download(const Update& update, const ChunkCallback& on_chunk,
                                      const FinishCallback& on_finish) const {
  std::string package;
  // Zero means that no response has been announced yet.
  long status = 0;
  std::optional<uint64_t> total;
  http::Client client;
  http::Request request;
  request.url = update.url;
  // Progress counts the bytes as sent, so no transfer encoding may shrink them.
  request.headers.push_back({"Accept-Encoding", "identity"});
  // Has to run before the first chunk, because on_chunk judges the body by the status stored here.
  request.on_response = [&](long s, std::optional<uint64_t> length) {
    status = s;
    total = length;
  };
  request.on_chunk = [&](std::string_view chunk) {
    // Refuses the body of an error answer, so an error page is neither added to the package nor
    // counted as progress.
    if (!is_success(status)) return false;
    package.append(chunk);
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  auto response = client.send(request);
  // Checked before the transfer's own result, since a refused chunk may make that a failure too.
  // For a missing package the caller then reads "404 Not Found" and not a message about an aborted
  // transfer.
  if (!is_success(status) && status != 0) return fail("the package download answered " + status_text(status));
  if (!response) return fail(response.error());
  // Covers a response that came back without on_response having stored its status.
  if (!is_success(response->status)) return fail("the package download answered " + status_text(response->status));
  if (on_finish) on_finish();
  // The signature covers the complete package, so nothing can be checked chunk by chunk; on a
  // mismatch the bytes are dropped with this call.
  auto verified = verify_minisign(package, update.signature, settings_.public_key);
  if (!verified) return fail(verified.error());
  return package;
}

Result<void> Updater::install(const std::string& package) const {
  // An empty setting is resolved at each install, not when the updater is made.
  fs::path target = settings_.install_target;
  if (target.empty()) {
    auto running = launched_program();
    if (!running) return fail(running.error());
    target = running.value();
  }
  return install_program(package, target);
}

std::string status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A code missing from the table yields the bare number: 404 gives "404 Not Found", 599 gives
  // "599".
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status);
}

}  // namespace pq::platform::updater
