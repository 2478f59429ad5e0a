// Any bytes as the service-hosts override file (the file PELIMOR_DEPLOYMENT names).
//
// Never a crash; the record always holds every known host as a text and nothing else; a
// host is changed only to the file's text for it, and only when the file is a JSON object;
// the record reaches the page as JSON that reads back as the same record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "scratch.h"
#include "shell/endpoints.h"

namespace {

using nlohmann::json;

std::string& file() {
  static std::string path;
  return path;
}

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "service hosts fuzz fault: %s\n", what.c_str());
  std::abort();
}

// The warning for every file that is not a record would bury the fuzzer's own lines.
json read_quietly(const std::string& path) {
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  json record = pq::shell::read_deployment(path);
  ::dup2(saved, 2);
  ::close(null);
  ::close(saved);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file() = pq::fuzz::scratch_folder("hosts") / "deployment.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const json defaults = read_quietly("/nonexistent/pq-fuzz-hosts");
  std::ofstream(file(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  const json record = read_quietly(file());

  const json given = json::parse(data, data + size, nullptr, false);
  if (!record.is_object() || record.size() != defaults.size()) fault("the record lost or gained a host");
  for (const auto& [key, value] : defaults.items()) {
    if (!record.contains(key) || !record[key].is_string()) fault("the host " + key + " is not a text");
    const bool overridden = given.is_object() && given.contains(key) && given[key].is_string();
    if (record[key] != (overridden ? given[key] : value)) fault("the host " + key + " is not what the file says");
  }
  if (json::parse(record.dump()) != record) fault("the page's copy differs");
  return 0;
}
