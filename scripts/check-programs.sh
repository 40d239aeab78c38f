#!/usr/bin/env bash
# Checks that every program and module the tests start (tests/support/required-programs.txt)
# is installed; names each missing one with its Debian package and fails.
# Usage: scripts/check-programs.sh [--packages]   (--packages: print the packages only)
set -euo pipefail
cd "$(dirname "$0")/.."
list=tests/support/required-programs.txt

if [ "${1:-}" = "--packages" ]; then
  grep -vE '^\s*(#|$)' "$list" | awk '{print $3}' | sort -u
  exit 0
fi

# The install script names its packages itself; one listed here but not there would be
# missing on a fresh machine.
for package in $(grep -vE '^\s*(#|$)' "$list" | awk '{print $3}' | sort -u); do
  case "$package" in nodejs | npm) continue ;; esac
  grep -qE "(^|[[:space:](])$package([[:space:])]|$)" scripts/install-deps.sh || {
    echo "$list: package $package is not installed by scripts/install-deps.sh" >&2
    exit 2
  }
done

missing=()
while read -r kind name package; do
  case "$kind" in
    '' | '#'*) continue ;;
    program) command -v "$name" >/dev/null 2>&1 && continue ;;
    # The Debian interpreters: the packages install their modules for these.
    python) /usr/bin/python3 -c "import $name" >/dev/null 2>&1 && continue ;;
    perl) /usr/bin/perl -M"$name" -e 1 >/dev/null 2>&1 && continue ;;
    *)
      echo "$list: unknown kind '$kind'" >&2
      exit 2
      ;;
  esac
  missing+=("$kind $name (Debian package $package)")
done <"$list"

if [ "${#missing[@]}" -gt 0 ]; then
  echo "missing test programs and modules:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  echo "install them with scripts/install-deps.sh" >&2
  exit 1
fi
echo "test programs: ok"
