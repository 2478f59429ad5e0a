#!/usr/bin/env bash
# Runs a command in a process namespace of its own, with its own /proc: whatever it signals
# as "every tunnel client of the user" (stop-all, the tray's quit) can only be a process it
# started, never a tunnel of the machine. Root makes the namespace itself; a normal user
# through a user namespace that keeps the user's own id.
#   scripts/isolated.sh <command> [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
if [ "$(id -u)" = 0 ]; then
  exec unshare --pid --fork --mount-proc "$@"
fi
exec unshare --user --map-current-user --pid --fork --mount-proc "$@"
