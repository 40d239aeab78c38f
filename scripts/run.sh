#!/usr/bin/env bash
# Installs what is missing, builds, and starts the pellumo application on the sample
# configuration (a fresh home is seeded on first start). Extra arguments go to pellumo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null
scripts/build.sh release >/dev/null
exec build/bin/pellumo "$@"
