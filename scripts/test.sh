#!/usr/bin/env bash
# Installs what is missing, checks formatting, builds and runs every test.
# One build tests everything: the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer, optimised lightly so the peer and stack tests run at a
# useful speed). The benchmarks are left out of it (no test runs them); the release
# build makes them.
# Usage: scripts/test.sh [--release]   (--release: also the optimised build's tests and
# the benchmarks)
set -euo pipefail
cd "$(dirname "$0")/.."
# Tests run in a shuffled order so one that leans on what another left behind shows;
# the seed also deals each program's tests to its ctest shards, so successive seeds put
# other tests together in a process. It is printed so a failing order can be run again
# (PELLUMO_TEST_SEED=N).
seed="${PELLUMO_TEST_SEED:-$((RANDOM % 99999 + 1))}"
if ! [[ "$seed" =~ ^[0-9]+$ ]] || [ "$seed" -lt 1 ] || [ "$seed" -gt 99999 ]; then
  echo "PELLUMO_TEST_SEED must be a number from 1 to 99999: $seed" >&2
  exit 2
fi
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed"
# The test peers are Debian's programs (install-deps.sh gives Debian's python3 its
# modules). A version manager's shims ahead of them in PATH start slowly (seconds per
# start under load, past the peers' start-up waits) and lack those modules.
PATH=$(printf '%s' "$PATH" | tr ':' '\n' | grep -v -E '/\.(pyenv|rbenv|nodenv)/' | paste -sd: -)
export PATH
echo "test order seed: $seed (repeat with PELLUMO_TEST_SEED=$seed)"
scripts/install-deps.sh
# Every peer the tests start is there before anything is built, else name what is missing.
scripts/check-programs.sh
scripts/check-format.sh
jobs="${PELLUMO_JOBS:-$(nproc)}"

scripts/build.sh asan
# Ten frames of each allocation's stack are enough to find it again; recording the
# default thirty made allocation-heavy tests (layout, parsing) a quarter slower. A
# quarantine of 32 MB of freed blocks (256 by default) still catches a use after free
# of anything recent, and each test process touches far fewer fresh pages: the screen
# tests took a sixth less time and half the memory. Free memory is kept rather than
# handed back to the kernel every five seconds: a long test process allocated it again
# at once, and each page came back through a fault (a screen test shard: a seventh fewer
# faults and a quarter less system time).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:malloc_context_size=10:quarantine_size_mb=32:allocator_release_to_os_interval_ms=-1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The tests wait on peers, pages and timers for about a third of their time (cold CI on
# two cores: 140 % of 200 % busy), so ctest runs one test more than there are cores.
test_jobs="${PELLUMO_TEST_JOBS:-$((jobs + 1))}"
(cd build-asan && ctest --output-on-failure -j "$test_jobs" --timeout 900)

if [ "${1:-}" = "--release" ]; then
  scripts/build.sh release
  (cd build && ctest --output-on-failure -j "$test_jobs" --timeout 600)
fi
echo "all tests passed (test order seed $seed)"
