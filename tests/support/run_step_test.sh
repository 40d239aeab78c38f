#!/usr/bin/env bash
# scripts/run-step.sh, as run.sh uses it: the step's title and log, a status line on a
# terminal that follows the step's output, and on a failure the step, its log and the
# log's last lines with the step's status.
set -euo pipefail
step="$1/scripts/run-step.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "run_step_test: $*" >&2
  exit 1
}

# Not a terminal: a line when the step starts and one when it ends; the output goes to the log.
out=$("$step" 2 3 "building" "$work/logs/build.log" sh -c 'echo "[1/2] compiling"; echo "[2/2] linking"')
[ "$(printf '%s\n' "$out" | head -n 1)" = "run.sh: [2/3] building (log: $work/logs/build.log)" ] || fail "no title: $out"
printf '%s\n' "$out" | grep -qE '^run.sh: \[2/3\] done in [0-9]+s$' || fail "no end line: $out"
printf '%s\n' "$out" | grep -q linking && fail "the step's output reached the screen: $out"
grep -q '\[2/2\] linking' "$work/logs/build.log" || fail "the log lacks the output"

# A failure names the step and its log, shows the log's end and keeps the step's status.
status=0
"$step" 1 3 "installing" "$work/install.log" sh -c 'echo "E: package missing"; exit 7' >"$work/out" 2>"$work/err" ||
  status=$?
[ "$status" -eq 7 ] || fail "status $status instead of 7"
grep -q "step 1/3 (installing) failed after [0-9]*s with status 7" "$work/err" || fail "no failed step: $(cat "$work/err")"
grep -q "its whole output is in $work/install.log" "$work/err" || fail "no log path: $(cat "$work/err")"
grep -q "  | E: package missing" "$work/err" || fail "no log tail: $(cat "$work/err")"

# On a terminal the step's latest output line is redrawn as it changes.
script -qec "'$step' 2 3 building '$work/tty.log' sh -c 'echo \"[1/3] a.cpp\"; sleep 1.2; echo \"[2/3] b.cpp\"; sleep 1.2'" \
  /dev/null >"$work/tty" </dev/null
grep -q $'\r\033\[K  \[1/3\] a.cpp' "$work/tty" || fail "no status line for the first output: $(cat -v "$work/tty")"
grep -q $'\r\033\[K  \[2/3\] b.cpp' "$work/tty" || fail "the status line did not follow: $(cat -v "$work/tty")"
grep -q 'done in' "$work/tty" || fail "no end line on the terminal: $(cat -v "$work/tty")"
echo "run_step_test: ok"
