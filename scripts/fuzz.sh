#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz into build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every one of them, each first over its seed corpus
# tests/fuzz/corpus/<name>/ and then for the given seconds.
#
#   scripts/fuzz.sh [seconds]           default 180 s each; inputs that reach new code are
#                                       kept in build-fuzz/corpus/<name>/ for the next run
#   scripts/fuzz.sh --check [seconds]   default 3 s each, from the seeds alone (the tests)
#
# FUZZ_JOBS limits how many targets run at once (default: one per core).
# A fault stops that target; its input lands in build-fuzz/faults/<name>/. Keep it in the
# seed corpus once the fault is fixed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
seconds=${1:-$([ $check = 1 ] && echo 3 || echo 180)}

"$root/scripts/install-deps.sh" || exit 1
# At most this many targets at once (FUZZ_JOBS), each on one core; the build keeps to it too.
jobs=${FUZZ_JOBS:-$(nproc)}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DPQ_FUZZ=ON -DCMAKE_BUILD_TYPE=Fuzz >/dev/null || exit 1
cmake --build "$build" --target pq_fuzz -j"$jobs" >"$build/build.log" 2>&1 || {
  cat "$build/build.log"; echo "fuzz build failed"; exit 1; }

# Per-target flags. The loopback servers free on their own threads, after the input is done,
# which the per-input leak check would take for leaks. Kelo runs a few dozen inputs a
# second, too few for the length limit to grow from its seeds' on its own.
flags() {
  case "$1" in
    archive) echo -max_len=16384 ;;
    oauth_callback) echo -max_len=4096 -detect_leaks=0 ;;
    kelo) echo -max_len=4096 -detect_leaks=0 -len_control=0 ;;
    *) echo -max_len=4096 ;;
  esac
}

# Stack traces with file and line.
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

runs="$build/runs"
rm -rf "$runs"
mkdir -p "$runs"

run_target() {
  local name=$1 seeds="$root/tests/fuzz/corpus/$1" corpus
  if [ $check = 1 ]; then corpus="$runs/$name.corpus"; else corpus="$build/corpus/$name"; fi
  mkdir -p "$corpus" "$build/faults/$name"
  # The first folder takes the new inputs, so the committed seeds stay as they are.
  # shellcheck disable=SC2046
  "$build/tests/fuzz/fuzz_$name" "$corpus" "$seeds" -max_total_time="$seconds" $(flags "$name") -timeout=10 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/faults/$name/" >"$runs/$name.log" 2>&1
  echo $? >"$runs/$name.status"
}

names=()
for seeds in "$root"/tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  [ -x "$build/tests/fuzz/fuzz_$name" ] || { echo "no fuzz target for the corpus $name"; exit 1; }
  names+=("$name")
done
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_target "$name" &
done
wait

status=0
for name in "${names[@]}"; do
  log="$runs/$name.log"
  if [ "$(cat "$runs/$name.status")" = 0 ]; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ${execs:-?} executions, no fault"
  else
    status=1
    echo "fuzz $name: FAULT (build-fuzz/faults/$name/)"
    grep -E "ERROR|fault|SUMMARY|Test unit written" "$log" | head -20
  fi
done
exit $status
