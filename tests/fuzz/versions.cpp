// Any bytes as three version texts (split at line ends), ordered as the updater service
// orders semantic versions and as the update check and install order any feed version.
//
// Never a crash, and each order is one: no version is older than itself, swapping two
// reverses their order, and it is transitive, being older and being equal alike.
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/updater.h"
#include "update/check.h"

namespace {

namespace updater = pq::platform::updater;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "versions fuzz fault: %s\n", what.c_str());
  std::abort();
}

std::vector<std::string> three_texts(std::string_view input) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    size_t end = input.find('\n');
    texts.emplace_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  return texts;
}

std::string named(const std::vector<std::string>& texts) {
  return "\"" + texts[0] + "\", \"" + texts[1] + "\", \"" + texts[2] + "\"";
}

void semantic_order(const std::vector<std::string>& texts) {
  std::vector<updater::SemVer> versions;
  for (const auto& text : texts) {
    if (auto v = updater::parse_semver(text)) versions.push_back(*v);
  }
  for (const auto& a : versions) {
    if (updater::compare(a, a) != 0) fault("a version differs from itself: " + named(texts));
    for (const auto& b : versions) {
      if ((updater::compare(a, b) < 0) != (updater::compare(b, a) > 0))
        fault("swapping does not reverse: " + named(texts));
      for (const auto& c : versions) {
        if (updater::compare(a, b) < 0 && updater::compare(b, c) < 0 && updater::compare(a, c) >= 0) {
          fault("not transitive: " + named(texts));
        }
      }
    }
  }
}

// "older" is pq::update::compare_versions: a strict weak order, so a sort by it is sound.
void launcher_order(const std::vector<std::string>& texts) {
  auto older = [](const std::string& a, const std::string& b) { return pq::update::compare_versions(a, b); };
  auto equal = [&](const std::string& a, const std::string& b) { return !older(a, b) && !older(b, a); };
  for (const auto& a : texts) {
    if (older(a, a)) fault("a version is older than itself: " + named(texts));
    for (const auto& b : texts) {
      if (older(a, b) && older(b, a)) fault("two versions older than each other: " + named(texts));
      for (const auto& c : texts) {
        if (older(a, b) && older(b, c) && !older(a, c)) fault("older is not transitive: " + named(texts));
        if (equal(a, b) && equal(b, c) && !equal(a, c)) fault("equal is not transitive: " + named(texts));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto texts = three_texts({reinterpret_cast<const char*>(data), size});
  semantic_order(texts);
  launcher_order(texts);
  return 0;
}
