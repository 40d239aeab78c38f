#!/usr/bin/env bash
# Writes cmake/hot-functions.order: the functions a local port's connection runs on its
# loop's thread, hottest first, as the release build's linker lays them out at the head
# of the programs' code (see "Code layout" in bench/README.md).
# Usage (root: the benchmark runs in a network namespace of its own):
#   scripts/build.sh release bench_local_proxy && scripts/order-hot-functions.sh
# Runs bench_local_proxy's connection rows on one shard under callgrind, counting only
# over our one-client row.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bin/bench_local_proxy}
out=cmake/hot-functions.order
for program in valgrind callgrind_control python3 ip; do
  command -v "$program" >/dev/null || {
    echo "$program is missing" >&2
    exit 2
  }
done
work=$(mktemp -d)
ns=plm-order-$$
cleanup() {
  [ -n "${vpid:-}" ] && kill "$vpid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  [ -n "${keep:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
PLM_BENCH_CONNECTIONS_ONLY=1 ip netns exec "$ns" valgrind --tool=callgrind --separate-threads=yes \
  --instr-atstart=no --demangle=no --callgrind-out-file="$work/cg.out" "$bench" 5 1 >"$work/stdout" 2>"$work/valgrind.log" &
vpid=$!
state=off
while kill -0 "$vpid" 2>/dev/null; do
  if [ $state = off ] && grep -q "row: ours, 1 client" "$work/stdout"; then
    callgrind_control -i on "$vpid" >/dev/null 2>&1
    state=on
  elif [ $state = on ] && grep -q "row: ss-local, 1 client" "$work/stdout"; then
    callgrind_control -i off "$vpid" >/dev/null 2>&1
    state=done
  fi
  sleep 0.2
done
wait "$vpid" || {
  echo "the benchmark failed: $work/valgrind.log" >&2
  keep=1
  exit 1
}
vpid=
[ $state = done ] || {
  echo "the benchmark's one-client row was not seen" >&2
  exit 1
}
python3 - "$work" "$(basename "$bench")" "$out" <<'EOF'
import collections, glob, re, sys

work, program, out = sys.argv[1:]
best = None
for path in glob.glob(work + "/cg.out-*"):
    names, objects = {}, {}
    obj = fn = callee = None
    skip = False
    cost = collections.Counter()
    accepts = 0
    for line in open(path, errors="replace"):
        if line[0] in "+-*0123456789":
            if skip:  # the inclusive cost of a call, not this function's own
                skip = False
                continue
            parts = line.split()
            if len(parts) > 1 and obj == program:
                cost[fn] += int(parts[1])
            continue
        if line.startswith("calls="):
            skip = True
            if callee == "accept4":
                accepts += int(line.split("=")[1].split()[0])
            continue
        m = re.match(r"(c?)(ob|fn)=\((\d+)\)(?: (.*))?", line.strip())
        if not m:
            continue
        table = objects if m.group(2) == "ob" else names
        if m.group(4):
            table[m.group(3)] = m.group(4)
        value = table[m.group(3)]
        if m.group(1):
            if m.group(2) == "fn":
                callee = value
        elif m.group(2) == "ob":
            obj = value.rsplit("/", 1)[-1]
        else:
            fn = value
    # The loop's thread is the one that accepts the clients.
    if accepts and (best is None or accepts > best[0]):
        best = (accepts, cost)
if best is None:
    sys.exit("no thread accepted a client")
symbols = []
seen = set()
for name, ir in best[1].most_common():
    name = re.sub(r"'\d+$", "", name.split(" ")[0])  # callgrind's recursion marks
    if ir > 0 and name not in seen and re.match(r"^[A-Za-z_][\w.$]*$", name):
        seen.add(name)
        symbols.append(name)
with open(out, "w") as f:
    f.write("\n".join(symbols) + "\n")
print(f"{out}: {len(symbols)} functions over {best[0]} connections")
EOF
