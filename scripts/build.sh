#!/usr/bin/env bash
# Builds pellumo. Usage: scripts/build.sh [release|asan] [ninja targets...]
#   release: build/      (RelWithDebInfo)
#   asan:    build-asan/ (-O1, asserts on, AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
shift || true
case "$kind" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DPELLUMO_SANITIZE=ON -DPELLUMO_BENCH=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
# Paths are hashed relative to the checkout and without the build folder's name, so
# several checkouts of the tree (worktrees) share one cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
# Configure every time, with the build kind's settings: a library or test folder that
# appeared since the last run is only picked up by a new configure (quick when nothing
# changed), and an older build folder takes the current settings.
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
jobs="${PELLUMO_JOBS:-$(nproc)}"
ninja -C "$dir" -j "$jobs" "$@"
