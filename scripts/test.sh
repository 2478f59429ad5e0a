#!/usr/bin/env bash
# Builds everything, then runs the three test layers: native unit tests (CTest),
# page unit tests (Vitest) and the end-to-end journeys in the real window (WebDriver),
# and every fuzz target over its seeds and for a few seconds (a clang build of its own).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" || { echo "build failed"; exit 1; }

# A process named like the tunnel client, outside every test's namespace: it stands for a
# real tunnel of the machine, and must outlive the suite.
decoy_dir=$(mktemp -d -t pq-decoy-XXXXXX)
cp "$(command -v sleep)" "$decoy_dir/frpc_linux_amd64"
"$decoy_dir/frpc_linux_amd64" infinity &
decoy=$!
trap 'kill "$decoy" 2>/dev/null; rm -rf "$decoy_dir"' EXIT

status=0
echo "== native unit tests"
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
# Tests this machine cannot run (a missing locale, no root) say why.
awk '/^\[ RUN      \] /{name=$4} /: Skipped$/{getline reason; print "skipped: " name ": " reason}' \
  "$root/build/Testing/Temporary/LastTest.log" 2>/dev/null

echo "== fuzz targets"
"$root/scripts/fuzz.sh" --check || status=1

echo "== page unit tests"
# The type check is what holds every command call and event subscription to the contract.
(cd "$root/web" && npm run typecheck && npm test) || status=1

echo "== end-to-end journeys"
"$root/scripts/test-e2e.sh" "$root/build/pelimor_qel" || status=1

echo "== the machine's own tunnel clients"
decoy_state=$(awk '{print $3}' "/proc/$decoy/stat" 2>/dev/null || true)
if [ -n "$decoy_state" ] && [ "$decoy_state" != Z ]; then
  echo "untouched: $decoy_dir/frpc_linux_amd64 (pid $decoy) still runs"
else
  echo "a test ended a process it did not start: $decoy_dir/frpc_linux_amd64 (pid $decoy)"
  status=1
fi

exit $status
