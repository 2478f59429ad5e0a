#include "platform/desktop/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/common/base64.h"
#include "platform/common/debug_text.h"
#include "platform/common/environment.h"
#include "platform/common/files.h"
#include "platform/common/http_client.h"

namespace pq::platform::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_success(long status) { return status >= 200 && status <= 299; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // No leading zeros, so the longer numeral is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// --- minisign ---

void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

Result<std::string> decode_base64(std::string_view text, const char* what) {
  auto bytes = base64_decode(text, Base64::Standard, true);
  if (!bytes) return fail(std::string(what) + " is not valid Base64");
  return std::move(*bytes);
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (auto part : split(text, '\n')) {
    std::string line(part);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string key_id_text(std::string_view id) {
  // minisign shows the little-endian key id as one hexadecimal number.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    auto byte = static_cast<unsigned char>(*it);
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;

struct PublicKey {
  std::string key_id;
  std::string key;  // crypto_sign_PUBLICKEYBYTES
};

struct Signature {
  std::string algorithm;
  std::string key_id;
  std::string signature;  // crypto_sign_BYTES
  std::string trusted_comment;
  std::string global_signature;
};

Result<PublicKey> read_public_key(std::string_view base64) {
  auto text = decode_base64(base64, "the public key");
  if (!text) return fail(text.error());
  auto lines = text_lines(text.value());
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("the public key is not a minisign public key");
  auto raw = decode_base64(lines[1], "the public key line");
  if (!raw) return fail(raw.error());
  const std::string& bytes = raw.value();
  if (bytes.size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || bytes.compare(0, 2, "Ed") != 0) {
    return fail("the public key is not a minisign Ed25519 key");
  }
  return PublicKey{bytes.substr(2, kKeyIdBytes), bytes.substr(2 + kKeyIdBytes)};
}

Result<Signature> read_signature(std::string_view base64) {
  auto text = decode_base64(base64, "the signature");
  if (!text) return fail(text.error());
  auto lines = text_lines(text.value());
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the signature is not a minisign signature");
  }
  auto raw = decode_base64(lines[1], "the signature line");
  if (!raw) return fail(raw.error());
  const std::string& bytes = raw.value();
  if (bytes.size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return fail("the signature line has the wrong length");
  std::string algorithm = bytes.substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return fail("the signature uses an unknown algorithm");
  auto global = decode_base64(lines[3], "the global signature");
  if (!global) return fail(global.error());
  if (global.value().size() != crypto_sign_BYTES) return fail("the global signature has the wrong length");
  return Signature{algorithm, bytes.substr(2, kKeyIdBytes), bytes.substr(2 + kKeyIdBytes),
                   lines[2].substr(kTrusted.size()), global.value()};
}

bool ed25519_ok(const std::string& signature, std::string_view message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// --- files ---

std::string errno_text() { return std::strerror(errno); }

// --- feed ---

Result<json> read_feed(const std::string& body) {
  json feed = json::parse(body, nullptr, false);
  if (feed.is_discarded()) return fail("the update feed is not JSON");
  if (!feed.is_object()) return fail("the update feed is not a JSON object");
  return feed;
}

Result<std::string> feed_version(const json& feed) {
  auto it = feed.find("version");
  if (it == feed.end() || !it->is_string()) return fail("the update feed has no version");
  return it->get<std::string>();
}

Result<bool> semver_newer(const std::string& running, const std::string& offered) {
  auto current = parse_semver(running);
  if (!current) return fail("the running version is not a semantic version: " + running);
  auto version = parse_semver(offered);
  if (!version) return fail("the update feed's version is not a semantic version: " + cut_cause(offered));
  return compare(*version, *current) == std::strong_ordering::greater;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (all_digits(id) && !parse_number(id))) return std::nullopt;
      version.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same version.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

Result<Update> parse_feed(std::string_view body, const std::string& target) {
  auto feed = read_feed(std::string(body));
  if (!feed) return fail(feed.error());
  const json& f = feed.value();
  auto version = feed_version(f);
  if (!version) return fail(version.error());

  Update update;
  update.version = version.value();
  if (auto it = f.find("notes"); it != f.end() && it->is_string()) update.notes = it->get<std::string>();
  if (auto it = f.find("pub_date"); it != f.end() && it->is_string()) update.pub_date = it->get<std::string>();

  const json* entry = &f;
  if (auto platforms = f.find("platforms"); platforms != f.end()) {
    if (!platforms->is_object()) return fail("the update feed's platforms are not an object");
    auto it = platforms->find(target);
    if (it == platforms->end() || !it->is_object()) return fail("the update feed offers no package for " + target);
    entry = &*it;
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return fail("the update feed's package for " + target + " lacks its url or signature");
  }
  update.url = url->get<std::string>();
  update.signature = signature->get<std::string>();
  return update;
}

Result<Updater> make_updater(Settings settings) {
  if (settings.endpoints.empty()) return fail("the updater has no feed endpoint");
  if (settings.public_key.empty()) return fail("the updater has no public key");
  if (settings.current_version.empty()) return fail("the updater has no running version");
  if (!settings.is_newer && !parse_semver(settings.current_version)) {
    return fail("the running version is not a semantic version: " + settings.current_version);
  }
  return Updater(std::move(settings));
}

Result<std::optional<Update>> Updater::check() const {
  std::string last_error = "the updater has no feed endpoint";
  for (const auto& endpoint : settings_.endpoints) {
    http::Client client;
    http::Request request;
    request.url = endpoint;
    request.max_body_bytes = kMaxFeedBytes;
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
    Result<bool> newer = settings_.is_newer ? Result<bool>(settings_.is_newer(running, offered.value()))
                                            : semver_newer(running, offered.value());
    if (!newer) return fail(newer.error());
    if (!newer.value()) return std::optional<Update>();
    auto update = parse_feed(response->body, settings_.target);
    if (!update) return fail(update.error());
    return std::optional<Update>(std::move(update.value()));
  }
  return fail(last_error);
}

Result<std::string> Updater::download(const Update& update, const ChunkCallback& on_chunk,
                                      const FinishCallback& on_finish) const {
  std::string package;
  long status = 0;
  std::optional<uint64_t> total;
  http::Client client;
  http::Request request;
  request.url = update.url;
  // Progress counts the bytes as sent, so no transfer encoding may shrink them.
  request.headers.push_back({"Accept-Encoding", "identity"});
  request.on_response = [&](long s, std::optional<uint64_t> length) {
    status = s;
    total = length;
  };
  request.on_chunk = [&](std::string_view chunk) {
    if (!is_success(status)) return false;
    package.append(chunk);
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  auto response = client.send(request);
  if (!is_success(status) && status != 0) return fail("the package download answered " + status_text(status));
  if (!response) return fail(response.error());
  if (!is_success(response->status)) return fail("the package download answered " + status_text(response->status));
  if (on_finish) on_finish();
  auto verified = verify_minisign(package, update.signature, settings_.public_key);
  if (!verified) return fail(verified.error());
  return package;
}

Result<void> Updater::install(const std::string& package) const {
  fs::path target = settings_.install_target;
  if (target.empty()) {
    auto running = running_program_path();
    if (!running) return fail(running.error());
    target = running.value();
  }
  return install_program(package, target);
}

Result<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                             std::string_view public_key_base64) {
  ensure_sodium();
  auto key = read_public_key(public_key_base64);
  if (!key) return fail("signature verification failed: " + key.error());
  auto sig = read_signature(signature_base64);
  if (!sig) return fail("signature verification failed: " + sig.error());
  if (sig->key_id != key->key_id) {
    return fail("signature verification failed: the package was signed with another key (key id " +
                key_id_text(sig->key_id) + ", expected " + key_id_text(key->key_id) + ")");
  }
  bool valid;
  if (sig->algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    valid = ed25519_ok(sig->signature, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key->key);
  } else {
    valid = ed25519_ok(sig->signature, data, key->key);
  }
  if (!valid) return fail("signature verification failed: the package does not match its signature");
  if (!ed25519_ok(sig->global_signature, sig->signature + sig->trusted_comment, key->key)) {
    return fail("signature verification failed: the trusted comment does not match its signature");
  }
  return {};
}

Result<fs::path> running_program_path() {
  if (auto appimage = env_read("APPIMAGE"); appimage && !appimage->empty()) {
    std::error_code ec;
    if (fs::is_regular_file(*appimage, ec)) return fs::path(*appimage);
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running program: " + ec.message());
  return self;
}

Result<void> install_program(const std::string& package, const fs::path& target) {
  std::error_code ec;
  // Replace the file itself, not a link that points at it.
  fs::path program = fs::canonical(target, ec);
  if (ec) return fail("cannot install over " + target.string() + ": " + ec.message());
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) return fail("cannot install over " + program.string() + ": " + errno_text());
  if (!S_ISREG(old.st_mode)) return fail("cannot install over " + program.string() + ": not a regular file");

  fs::path temp;
  UniqueFd file = create_temporary(program, 0600, temp);
  if (!file) return fail("cannot write beside " + program.string() + ": " + errno_text());
  if (auto replaced = replace_with(std::move(file), temp, program, package, old.st_mode & 07777); !replaced) {
    return fail("cannot install over " + program.string() + ": " + replaced.error());
  }
  return {};
}

void remove_install_leftovers(const fs::path& target) {
  std::error_code ec;
  const fs::path program = fs::canonical(target, ec);
  if (ec) return;
  const std::string name = program.filename().string();
  remove_stale_temporaries(program.parent_path(), name);
  // Earlier installs named theirs ".<name>.update-XXXXXX", without their process; one that
  // has not changed for an hour is no install in progress.
  const std::string legacy = "." + name + ".update-";
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : fs::directory_iterator(program.parent_path(), ec)) {
    const std::string file = entry.path().filename().string();
    if (file.size() != legacy.size() + 6 || !file.starts_with(legacy)) continue;
    std::error_code time_ec;
    if (entry.is_regular_file(time_ec) && entry.last_write_time(time_ec) < hour_ago && !time_ec) {
      ::unlink(entry.path().c_str());
    }
  }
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
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status);
}

}  // namespace pq::platform::updater
