#!/usr/bin/env bash
# Runs every built GoogleTest program once, whole, with its tests in a shuffled order,
# so a test that depends on what an earlier one left behind shows up. ctest runs each
# test in a process of its own and cannot show that.
# Usage: scripts/run-shuffled.sh [build-dir] [seed]
#   build-dir: build (default) or build-asan
#   seed:      1..99999; default $PELLUMO_TEST_SEED, else a random one. It is printed, and a
#              failure prints the command that repeats the same order.
# Programs run PELLUMO_JOBS at a time (default 2); logs go to <build-dir>/shuffled/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
seed="${2:-${PELLUMO_TEST_SEED:-$((RANDOM % 99999 + 1))}}"
jobs="${PELLUMO_JOBS:-2}"
if ! [[ "$seed" =~ ^[0-9]+$ ]] || [ "$seed" -lt 1 ] || [ "$seed" -gt 99999 ]; then
  echo "seed must be a number from 1 to 99999: $seed" >&2
  exit 2
fi
mapfile -t programs < <(find "$dir/bin" -maxdepth 1 -type f -name '*_tests' -perm -u+x 2>/dev/null | sort)
if [ "${#programs[@]}" -eq 0 ]; then
  echo "no test programs in $dir/bin: build first (scripts/build.sh)" >&2
  exit 2
fi
logs="$dir/shuffled"
rm -rf "$logs"
mkdir -p "$logs"
echo "shuffled run: seed $seed, ${#programs[@]} programs, logs in $logs"

export PELLUMO_RESOURCE_DIR="$PWD/resources"
export SEED="$seed" LOGS="$logs"
# Each program: its log, and a line "ok" or "FAILED" with the command to repeat it.
printf '%s\0' "${programs[@]}" | xargs -0 -P "$jobs" -I{} sh -c '
  name=$(basename "$1")
  if "$1" --gtest_shuffle --gtest_random_seed="$SEED" >"$LOGS/$name.log" 2>&1; then
    echo "ok      $name"
  else
    echo "FAILED  $name: $1 --gtest_shuffle --gtest_random_seed=$SEED (log: $LOGS/$name.log)"
  fi' _ {} | tee "$logs/summary.txt"

if grep -q '^FAILED' "$logs/summary.txt"; then
  for log in "$logs"/*.log; do
    grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$log" | sed "s|^|$(basename "$log" .log): |" || true
  done | sort -u
  echo "shuffled run failed (seed $seed)" >&2
  exit 1
fi
echo "shuffled run passed (seed $seed)"
