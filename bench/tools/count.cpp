// The plain reader the page's log throughput is compared with: reads standard input in
// 8192-byte pieces, as the launcher's output readers do, and prints the lines counted and
// the seconds from its start to end of input.
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main() {
  const auto start = std::chrono::steady_clock::now();
  char buffer[8192];
  long lines = 0;
  for (;;) {
    ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld %.6f\n", lines, seconds);
  return 0;
}
