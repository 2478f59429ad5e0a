// A fake tunnel client that writes $PQ_BENCH_LINES (default 100000) log lines shaped like
// the real client's as fast as it can, then exits. Its command-line options are ignored.
#include <cstdio>
#include <cstdlib>

int main() {
  const char* env = std::getenv("PQ_BENCH_LINES");
  const long n = env ? std::atol(env) : 100000;
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  for (long i = 1; i <= n; ++i) {
    std::printf("2026-01-01 12:00:00.000 [I] [proxy/proxy_manager.go:173] [bench] flood line %ld of %ld\n", i, n);
  }
  std::fflush(stdout);
  return 0;
}
