#!/usr/bin/env bash
# Builds everything, then runs the three test layers: native unit tests (CTest),
# page unit tests (Vitest) and the end-to-end journeys in the real window (WebDriver).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" || { echo "build failed"; exit 1; }

status=0
echo "== native unit tests"
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1

echo "== page unit tests"
(cd "$root/web" && npm test) || status=1

echo "== end-to-end journeys"
"$root/scripts/test-e2e.sh" "$root/build/pelimor_qel" || status=1

exit $status
