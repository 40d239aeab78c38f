#!/usr/bin/env bash
# Runs one step of a long script with its whole output in a log file, and shows that it
# works: the step's title first; on a terminal, the step's latest output line as a
# status line that keeps changing (the build's own "[n/m]" progress); elsewhere one
# line when the step starts and one when it ends. On a failure: which step failed,
# where its log is, and the log's last lines; the exit status is the step's.
# Usage: scripts/run-step.sh N TOTAL TITLE LOG COMMAND [ARGUMENTS...]
set -uo pipefail
if [ "$#" -lt 5 ]; then
  echo "usage: $0 N TOTAL TITLE LOG COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
n=$1 total=$2 title=$3 log=$4
shift 4
mkdir -p "$(dirname "$log")"
: >"$log"
started=$SECONDS
echo "run.sh: [$n/$total] $title (log: $log)"
if [ -t 1 ]; then
  # The step runs in the foreground (Ctrl-C reaches it); a watcher beside it redraws
  # the status line until the step ends or this script goes away.
  parent=$$
  width=$(($(tput cols 2>/dev/null || echo 80) - 4))
  (
    while kill -0 "$parent" 2>/dev/null; do
      line=$(tail -n 1 "$log" 2>/dev/null | tr -d '\r' | cut -c1-"$width")
      printf '\r\033[K  %s' "$line"
      sleep 0.5
    done
  ) &
  watcher=$!
  trap 'kill "$watcher" 2>/dev/null' EXIT
  "$@" >"$log" 2>&1
  status=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  printf '\r\033[K'
else
  "$@" >"$log" 2>&1
  status=$?
fi
elapsed=$((SECONDS - started))
if [ "$status" -ne 0 ]; then
  {
    echo "run.sh: step $n/$total ($title) failed after ${elapsed}s with status $status."
    echo "run.sh: its whole output is in $log; its last lines:"
    tail -n 25 "$log" | sed 's/^/  | /'
  } >&2
  exit "$status"
fi
echo "run.sh: [$n/$total] done in ${elapsed}s"
