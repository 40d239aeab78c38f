#!/usr/bin/env bash
# Installs the npm packages the tests use as independent implementations, into a cache
# folder outside the repository (never committed). Idempotent.
#   @noble/post-quantum: ML-KEM-768 (FIPS 203), checked against ours byte for byte.
#   @lume/kiwi: a Cassowary solver the view layer's solver is checked against.
#   esbuild: bundles the page's front end at build time (src/ui/web).
#   playwright-core: drives Debian's chromium in the end-to-end checks of the page.
#   lucide-static: the artwork of the symbol images the page draws.
# The folder is $PELLUMO_NODE_DIR, by default ~/.cache/pellumo/node; the tests look in
# the same place.
set -euo pipefail

dir="${PELLUMO_NODE_DIR:-$HOME/.cache/pellumo/node}"
packages=("@noble/post-quantum@0.4.1" "@lume/kiwi@0.4.4" "esbuild@0.28.2" "playwright-core@1.65.1"
  "lucide-static@1.62.0")

if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing (install Debian's nodejs and npm)" >&2
  exit 1
fi
mkdir -p "$dir"
needed=()
for wanted in "${packages[@]}"; do
  name="${wanted%@*}"
  version="${wanted##*@}"
  manifest="$dir/node_modules/$name/package.json"
  if [ ! -f "$manifest" ] || ! grep -q "\"version\": \"$version\"" "$manifest"; then
    needed+=("$wanted")
  fi
done
if [ "${#needed[@]}" -gt 0 ]; then
  # All in one run: npm drops what a --no-save install does not name.
  echo "installing into $dir: ${needed[*]}"
  npm install --prefix "$dir" --no-save --no-audit --no-fund --loglevel=error "${packages[@]}"
fi
echo "node peers: ok"
