#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pellumo application on the sample
# configuration (a fresh home is seeded on first start). pellumo serves its page and
# starts the traffic engine from its tunnel switch, which needs root or CAP_NET_ADMIN
# on the engine's binary. Extra arguments go to pellumo.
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
engine=build/bin/pellumo-tunnel
# The application starts the engine when its tunnel switch is turned on; the engine
# needs CAP_NET_ADMIN for its TUN device and routes.
if [ "$(id -u)" -eq 0 ] || getcap "$engine" 2>/dev/null | grep -q cap_net_admin; then
  echo "run.sh: the traffic engine may create its TUN device (root, or CAP_NET_ADMIN on $engine)."
else
  echo "run.sh: the traffic engine needs CAP_NET_ADMIN for its TUN device and routes; until then the" >&2
  echo "  tunnel switch cannot start it. Run this script as root, or give the engine the capability once:" >&2
  echo "    sudo setcap cap_net_admin+ep $(pwd)/$engine" >&2
fi
echo "run.sh: starting pellumo; open the page address it prints in a browser, stop it with Ctrl-C."
exec build/bin/pellumo "$@"
