#!/usr/bin/env bash
# Builds pellumo. Usage: scripts/build.sh [release|asan|profile] [ninja targets...]
#   release: build/      (RelWithDebInfo; with clang, laid out by cmake/release-profile.proftext)
#   asan:    build-asan/ (-O1, the libraries of PELLUMO_UNOPTIMISED_LIBRARIES -O0, asserts on,
#            AddressSanitizer + UndefinedBehaviorSanitizer)
#   profile: build-profile/ (the release build instrumented to write a profile, for
#            scripts/profile-release.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
shift || true
case "$kind" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  profile) dir=build-profile; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLUMO_PROFILE_GENERATE=ON) ;;
  asan) dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" -DPELLUMO_SANITIZE=ON -DPELLUMO_BENCH=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
# Every build compiles with clang when it is installed: the sanitizer build (the one CI
# runs) because it compiles this tree with about a quarter less CPU than GCC and keeps the
# clang-only fuzzing build from breaking unseen, the release build because only clang
# reads the release profile (cmake/PellumoProfile.cmake); without clang-14 it compiles
# with GCC and no profile. CC/CXX in the environment choose another compiler.
if [ -z "${CXX:-}" ] && command -v clang++-14 >/dev/null 2>&1; then
  export CC=clang-14 CXX=clang++-14
fi
# A build folder configured with another compiler is configured afresh (CMake cannot
# change the compiler of a configured folder).
if [ -n "${CXX:-}" ] && [ -f "$dir/CMakeCache.txt" ]; then
  configured=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  wanted=$(command -v "$CXX" || echo "$CXX")
  if [ -n "$configured" ] && [ "$(readlink -f "$configured")" != "$(readlink -f "$wanted")" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
# Paths are hashed relative to the checkout and without the build folder's name, so
# several checkouts of the tree (worktrees) share one cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
# The precompiled headers (cmake/PellumoTargets.cmake) are cached only when ccache may
# trust the defines and time macros they hold. A header changed after a compile began
# (a rebase or checkout while a build runs) keeps that compile out of the cache: its
# object was made from the older text, and stored under the newer one it would be
# handed to every checkout of the tree that has the newer text.
# They hold the checkout's paths: ccache hashes the fingerprint the build writes beside
# each (<header>.pch.sum, the same in every checkout) in place of the file.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
export CCACHE_PCH_EXTSUM="${CCACHE_PCH_EXTSUM:-true}"
# On a miss ccache would first run the preprocessor over the whole file to look the
# result up again by its text; the compiler's own list of the headers it read (-MD)
# names them as well, and the checkouts share their entries through that list anyway.
export CCACHE_DEPEND="${CCACHE_DEPEND:-true}"
# Configure every time, with the build kind's settings: a library or test folder that
# appeared since the last run is only picked up by a new configure (quick when nothing
# changed), and an older build folder takes the current settings.
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
jobs="${PELLUMO_JOBS:-$(nproc)}"
ninja -C "$dir" -j "$jobs" "$@"
