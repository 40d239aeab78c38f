#!/usr/bin/env bash
# Builds pellumo. Usage: scripts/build.sh [release|asan] [ninja targets...]
#   release: build/      (RelWithDebInfo)
#   asan:    build-asan/ (Debug, AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
shift || true
case "$kind" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DPELLUMO_SANITIZE=ON -DPELLUMO_BENCH=OFF) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
# Configure every time: a library or test folder that appeared since the last run is
# only picked up by a new configure (it is quick when nothing changed).
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
else
  cmake -S . -B "$dir" >/dev/null
fi
jobs="${PELLUMO_JOBS:-$(nproc)}"
ninja -C "$dir" -j "$jobs" "$@"
