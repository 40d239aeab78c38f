#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pellumo application on the sample
# configuration (a fresh home is seeded on first start). pellumo serves its page and
# starts the traffic engine from its tunnel switch, which needs root or CAP_NET_ADMIN
# on the engine's binary. Extra arguments go to pellumo.
#
# Each step says what it does and where its log is; on a terminal the step's latest
# output (the build's "[n/m]" progress) stays on one status line. A fresh machine takes
# a while: the packages, then the build of what running needs (the three programs, the
# page and the resources beside them; the tests and benchmarks are test.sh's).
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build/logs
scripts/run-step.sh 1 3 "installing the Debian packages pellumo needs" "$logs/install.log" scripts/install-deps.sh
scripts/run-step.sh 2 3 "building pellumo" "$logs/build.log" scripts/build.sh release \
  pellumo pellumo-tunnel pellumo-intents pellumo_web pellumo_resources
engine=build/bin/pellumo-tunnel
echo "run.sh: [3/3] starting pellumo"
# The application starts the engine when its tunnel switch is turned on; the engine
# needs CAP_NET_ADMIN for its TUN device and routes.
if [ "$(id -u)" -eq 0 ] || getcap "$engine" 2>/dev/null | grep -q cap_net_admin; then
  echo "run.sh: the traffic engine may create its TUN device (root, or CAP_NET_ADMIN on $engine)."
else
  echo "run.sh: the traffic engine needs CAP_NET_ADMIN for its TUN device and routes; until then the" >&2
  echo "  tunnel switch cannot start it. Run this script as root, or give the engine the capability once:" >&2
  echo "    sudo setcap cap_net_admin+ep $(pwd)/$engine" >&2
fi
echo "run.sh: open the page address pellumo prints in a browser; stop it with Ctrl-C."
exec build/bin/pellumo "$@"
