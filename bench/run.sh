#!/usr/bin/env bash
# Builds the launcher and the benchmark tools into build-bench/, then runs every benchmark
# under its own Xvfb display and private session bus with throw-away HOME and XDG folders.
# Prints the figures and writes bench/results/{report.txt,results.json,bench.png}.
# Options go to bench/harness/bench.mjs (--runs N, --lines N, --tunnels N, --poll-seconds N,
# --only startup,weight,tools,flood,status,calls).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
"$root/scripts/install-deps.sh"
if [ ! -d "$root/web/node_modules" ] && [ -f "$root/web/package-lock.json" ]; then
  (cd "$root/web" && npm ci --no-audit --no-fund)
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target pelimor_qel -j"$(nproc)"
cmake -S "$root/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPQ_LAUNCHER_BUILD="$build" >/dev/null
cmake --build "$build/bench" -j"$(nproc)"
# The harness starts its own display and bus when none is given.
exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  node "$root/bench/harness/bench.mjs" --launcher "$build/pelimor_qel" --bare "$build/bench/pq_bench_bare" \
  --tools "$build/bench" --out "$root/bench/results" "$@"
