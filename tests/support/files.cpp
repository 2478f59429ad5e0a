#include "support/files.h"

#include <fstream>
#include <sstream>

namespace pq::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& content,
                std::optional<std::filesystem::perms> perms) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (perms) std::filesystem::permissions(path, *perms);
}

}  // namespace pq::testing
