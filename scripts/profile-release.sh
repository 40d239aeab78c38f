#!/usr/bin/env bash
# Writes cmake/release-profile.proftext: what the programs run most as a user runs them,
# for clang to lay out and inline the release build by (see "Code layout" in
# bench/README.md). Builds the instrumented programs (scripts/build.sh profile), then
# runs in network namespaces of their own the local port's connection rows
# (bench_local_proxy, one shard and two) and the TUN engine's rows, one stream and 100,
# direct and through ss-server (bench_tunnel_engine); only the functions that ran are
# kept.
# Usage (root): scripts/profile-release.sh [seconds per row, 3 by default]
# PLM_BENCH_NETNS_PREFIX names the namespaces (plmprof by default).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
out=cmake/release-profile.proftext
for program in clang++-14 llvm-profdata-14 ip ss-server ss-local iperf3; do
  command -v "$program" >/dev/null || {
    echo "$program is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
  }
done
[ "$(id -u)" -eq 0 ] || {
  echo "needs root: the runs make network namespaces" >&2
  exit 2
}
CC=clang-14 CXX=clang++-14 scripts/build.sh profile bench_local_proxy bench_tunnel_engine pellumo-tunnel
bin=build-profile/bin
work=$(mktemp -d)
prefix=${PLM_BENCH_NETNS_PREFIX:-plmprof}
ns=$prefix-local-$$
cleanup() {
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
# %c: the counters are written as they run, also by a process that ends with _exit.
for shards in 1 2; do
  LLVM_PROFILE_FILE="$work/local-%p%c.profraw" PLM_BENCH_CONNECTIONS_ONLY=1 \
    ip netns exec "$ns" "$bin/bench_local_proxy" "$seconds" "$shards" >"$work/local-$shards.log" 2>&1 || {
    cat "$work/local-$shards.log" >&2
    exit 1
  }
done
LLVM_PROFILE_FILE="$work/bench-%p%c.profraw" PLM_BENCH_NETNS_PREFIX="$prefix" \
  PLM_BENCH_ENGINE_ENV="LLVM_PROFILE_FILE=$work/engine-%p%c.profraw" \
  "$bin/bench_tunnel_engine" "$seconds" >"$work/tunnel.log" 2>&1 || {
  cat "$work/tunnel.log" >&2
  exit 1
}
ls "$work"/engine-*.profraw >/dev/null 2>&1 || {
  echo "the engine wrote no profile" >&2
  exit 1
}
# Sparse: a function that never ran is left out, so it compiles as without a profile
# rather than as code never to run.
llvm-profdata-14 merge --sparse -text -o "$out.new" "$work"/*.profraw
mv "$out.new" "$out"
echo "$out: $(grep -c '^# Func Hash:' "$out") functions"
