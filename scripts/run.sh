#!/usr/bin/env bash
# Builds the launcher (incrementally, the release build of scripts/build-release.sh) and runs it.
#   scripts/run.sh             run against the real service
#   scripts/run.sh --offline   start the fake service on loopback and point the launcher at it
# Other arguments are passed to the launcher (for example --autostart or a pelimor:// link).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
offline=0
args=()
for a in "$@"; do
  if [ "$a" = "--offline" ]; then offline=1; else args+=("$a"); fi
done

# The launcher is run as it ships: the release build, installed stripped.
release="$root/build-release"
if [ $offline -eq 1 ]; then
  "$root/scripts/build-release.sh" "$release" pq_fake_service
else
  "$root/scripts/build-release.sh" "$release"
fi
launcher="$release/install/bin/pelimor_qel"

cleanup() { [ -n "${fake_pid:-}" ] && kill "$fake_pid" 2>/dev/null; true; }
trap cleanup EXIT

if [ $offline -eq 1 ]; then
  fake="$release/tests/fakes/pq_fake_service"
  [ -x "$fake" ] || { echo "the fake service is not built: $fake"; exit 1; }
  state=$(mktemp -d)
  "$fake" --port 0 --write-deployment "$state/deployment.json" >"$state/fake.log" 2>&1 &
  fake_pid=$!
  for _ in $(seq 50); do [ -s "$state/deployment.json" ] && break; sleep 0.1; done
  export PELIMOR_DEPLOYMENT="$state/deployment.json"
  echo "离线模式: 假服务 $(head -1 "$state/fake.log")"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "没有图形显示: 在 Xvfb 虚拟显示中运行 (xvfb-run)。"
  exec_cmd=(xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- "$launcher")
else
  exec_cmd=("$launcher")
fi
"${exec_cmd[@]}" "${args[@]+"${args[@]}"}"
