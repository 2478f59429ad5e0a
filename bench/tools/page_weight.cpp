// Prints the embedded page files of a launcher build as the program holds them: one line
// per file with its path, its size decompressed and its size Brotli-compressed.
#include <cstdio>

#include "descriptor/embedded.h"

int main() {
  for (const auto& file : pq::descriptor::embedded_page_files()) {
    std::printf("%s %zu %zu\n", file.path, file.original_size, file.size);
  }
  return 0;
}
