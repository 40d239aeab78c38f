#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pellumo application on the sample
# configuration (a fresh home is seeded on first start), then runs the traffic engine
# in the foreground on that configuration when the machine allows it (root, or
# CAP_NET_ADMIN on the binary). Extra arguments go to pellumo.
set -euo pipefail
cd "$(dirname "$0")/.."
# Quiet on success; on failure the step's whole output goes to standard error.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: '$*' failed" >&2
    exit 1
  fi
  rm -f "$log"
}
quietly scripts/install-deps.sh
quietly scripts/build.sh release
build/bin/pellumo --once "$@"
engine=build/bin/pellumo-tunnel
if [ "$(id -u)" -ne 0 ] && ! getcap "$engine" 2>/dev/null | grep -q cap_net_admin; then
  echo "run.sh: the traffic engine was not started: it needs CAP_NET_ADMIN to create its TUN device and routes." >&2
  echo "  Run this script as root, or give the engine the capability once:" >&2
  echo "    sudo setcap cap_net_admin+ep $(pwd)/$engine" >&2
  exit 0
fi
echo "run.sh: starting the traffic engine in the foreground; stop it with Ctrl-C or SIGTERM (it removes its device, routes and rule)."
exec "$engine"
