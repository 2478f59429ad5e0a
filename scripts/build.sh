#!/usr/bin/env bash
# Installs what is missing, then builds the launcher, its page and its tests into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# A lock file newer than the installed tree means the page's packages changed: install again.
if [ -f "$root/web/package-lock.json" ] &&
   { [ ! -d "$root/web/node_modules" ] || [ "$root/web/package-lock.json" -nt "$root/web/node_modules/.package-lock.json" ]; }; then
  (cd "$root/web" && npm ci --no-audit --no-fund)
fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)"
