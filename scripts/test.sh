#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the normal build,
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/test.sh [--fast]   (--fast: normal build only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
jobs="${PELLUMO_JOBS:-$(nproc)}"

scripts/build.sh release
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

if [ "${1:-}" != "--fast" ]; then
  scripts/build.sh asan
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  (cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)
fi
echo "all tests passed"
