#!/usr/bin/env bash
# Runs the end-to-end journeys against a built launcher (builds nothing).
#   scripts/test-e2e.sh [path/to/pelimor_qel]     (default: build/pelimor_qel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/pelimor_qel}
[ -x "$binary" ] || { echo "no launcher binary at $binary; build it first" >&2; exit 1; }
export PQ_BINARY=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
cd "$root"
# Quitting the launcher and stop-all end every tunnel client the user runs: only inside.
exec "$root/scripts/isolated.sh" "$root/scripts/run-xvfb.sh" node --test --test-concurrency=1 tests/e2e/
