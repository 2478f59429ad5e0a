#!/usr/bin/env bash
# Builds the launcher as scripts/run.sh runs it (the release build, installed stripped) and the
# benchmark tools into build-bench/, then runs every benchmark
# under its own Xvfb display and private session bus with throw-away HOME and XDG folders.
# Prints the figures and writes bench/results/{report.txt,results.json,bench.png}.
# Options go to bench/harness/bench.mjs (--runs N, --lines N, --tunnels N, --poll-seconds N,
# --idle-seconds N, --idle-pages settings,home,..., --only startup,weight,size,idle,tools,flood,status,calls).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
# The fake service serves the signed-in pages of the idle scenario.
"$root/scripts/build-release.sh" "$build" pq_fake_service
cmake -S "$root/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPQ_LAUNCHER_BUILD="$build" >/dev/null
cmake --build "$build/bench" -j"$(nproc)"
# The harness starts its own display and bus when none is given.
exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS PQ_FAKE_SERVICE="$build/tests/fakes/pq_fake_service" \
  node "$root/bench/harness/bench.mjs" --launcher "$build/install/bin/pelimor_qel" --bare "$build/bench/pq_bench_bare" \
  --tools "$build/bench" --out "$root/bench/results" "$@"
