#!/usr/bin/env bash
# Builds the launcher as scripts/run.sh runs it (the release build, installed stripped) and the
# benchmark tools into build-bench/, then runs every benchmark
# under its own Xvfb display and private session bus with throw-away HOME and XDG folders.
# Prints the figures and writes bench/results/{report.txt,results.json,bench.png}.
# Options go to bench/harness/bench.mjs (--runs N, --lines N, --tunnels N, --poll-seconds N,
# --only startup,weight,size,tools,flood,status,calls).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
"$root/scripts/build-release.sh" "$build"
cmake -S "$root/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPQ_LAUNCHER_BUILD="$build" >/dev/null
cmake --build "$build/bench" -j"$(nproc)"
# The harness starts its own display and bus when none is given.
exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  node "$root/bench/harness/bench.mjs" --launcher "$build/install/bin/pelimor_qel" --bare "$build/bench/pq_bench_bare" \
  --tools "$build/bench" --out "$root/bench/results" "$@"
