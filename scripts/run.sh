#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pellumo application on the sample
# configuration (a fresh home is seeded on first start). Extra arguments go to pellumo.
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
exec build/bin/pellumo "$@"
