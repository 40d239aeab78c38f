#!/usr/bin/env bash
# Fails when a C/C++ source differs from what clang-format makes of it. Checks every
# tracked source (a couple of seconds), so a clean clone and a work tree agree.
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc')
[ "${#files[@]}" -gt 0 ] || exit 0
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P4 -n40 clang-format -i
  exit 0
fi
if ! out=$(printf '%s\0' "${files[@]}" | xargs -0 -P4 -n40 clang-format --dry-run --Werror 2>&1); then
  printf '%s\n' "$out" | grep -E '^[^ ].*: (error|warning):' | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
