/*
 * Decides whether a page may use a permission key. is_granted looks for one capability that names
 * the window, the key and a matching origin, and origin_matches compares a single origin with an
 * exact or wildcard pattern. What matches nothing is refused.
 */
#include "platform/webview/permissions.h"

#include <algorithm>
#include <cctype>

namespace pq::platform {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool valid_host_label_chars(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  for (size_t i = 0; i < host.size(); ++i) {
    // Unsigned, because isalnum is undefined for negative char values.
    unsigned char c = host[i];
    if (c == '.' && i + 1 < host.size() && host[i + 1] == '.') return false;
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

bool origin_matches(std::string_view pattern, std::string_view origin) {
  if (origin.empty() || origin == "null") return false;
  const std::string p = lower(pattern);
  const std::string o = lower(origin);
  auto wildcard = p.find("://*.");
  if (wildcard == std::string::npos) return p == o;
  // "scheme://*.domain": one or more labels before the domain, the default port only.
  const std::string prefix = p.substr(0, wildcard + 3);
  const std::string suffix = p.substr(wildcard + 4);  // ".domain"
  if (o.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string host = o.substr(prefix.size());
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  // A colon is refused here, so a port written in a wildcard pattern matches nothing.
  return valid_host_label_chars(host);
}

bool is_granted(const std::vector<Capability>& capabilities, std::string_view key, std::string_view window,
                std::string_view origin) {
  // All three tests must hold within the same capability; grants are not combined across entries.
  for (const auto& cap : capabilities) {
    if (std::find(cap.windows.begin(), cap.windows.end(), window) == cap.windows.end()) continue;
    if (std::find(cap.permissions.begin(), cap.permissions.end(), key) == cap.permissions.end()) continue;
    for (const auto& pattern : cap.origins) {
      if (origin_matches(pattern, origin)) return true;
    }
  }
  return false;
}

}  // namespace pq::platform
