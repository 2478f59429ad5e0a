/*
 * Parses semantic versions and orders them, so that an offered version can be compared with the
 * running one. parse_semver checks every part and stores only what counts for the order; compare
 * and compare_identifiers rely on those checks and do not repeat them.
 */
#include "platform/desktop/updater_version.h"

#include <algorithm>

#include "platform/common/debug_text.h"

namespace pq::platform::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers' checks can reject the
// empty one. The views point into text.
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
    // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
    // still fits, being the largest uint64_t, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Numbers rank below identifiers with letters or dashes, and those compare by their characters:
// "9" is less than "10", and "10" is less than "beta".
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

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // The build part goes first because it may contain a dash: in "1.0.0+a-b" the dash starts no
  // pre-release. It is checked but not stored.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric identifier with a leading zero, such as "01", is refused; compare_identifiers
      // needs that to compare numbers by length.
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
  // When all shared identifiers are equal, the longer list is greater: 1.0.0-alpha ranks below
  // 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

Result<bool> semver_newer(const std::string& running, const std::string& offered) {
  auto current = parse_semver(running);
  if (!current) return fail("the running version is not a semantic version: " + running);
  auto version = parse_semver(offered);
  if (!version) return fail("the update feed's version is not a semantic version: " + cut_cause(offered));
  // Equal versions are not newer, and neither are those that differ only in the build part, such
  // as 1.0.0+2 against 1.0.0+1.
  return compare(*version, *current) == std::strong_ordering::greater;
}

}  // namespace pq::platform::updater
