#!/usr/bin/env bash
# Builds the launcher as it is run: optimised (-O2), unused code and data sections collected
# at link time, and installed stripped as <dir>/install/bin/pelimor_qel (default dir:
# build-release/). Further arguments name extra targets to build in the same tree.
#   scripts/build-release.sh [dir] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-release}
shift || true
"$root/scripts/install-deps.sh"
if [ -f "$root/web/package-lock.json" ] &&
   { [ ! -d "$root/web/node_modules" ] || [ "$root/web/package-lock.json" -nt "$root/web/node_modules/.package-lock.json" ]; }; then
  (cd "$root/web" && npm ci --no-audit --no-fund)
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target pelimor_qel "$@"
cmake --install "$dir" --prefix "$dir/install" --component launcher --strip >/dev/null
