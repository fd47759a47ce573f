#!/usr/bin/env bash
# The run.sh, desktop and unusable-display test scripts however they end, each with a TMPDIR of
# its own: a TMPDIR that names no folder is a failure that names it, with nothing written, and one
# on a full disk a failure at once that names it and the disk's reason, with nothing left; no
# signal goes to a pid that is no process (a stand-in that could not listen has ended and been
# reaped); TERM, INT or HUP (twice too) while a start is held back, with the scripts' end slow to
# remove their folder, leaves no process and no file; and run.sh's test started with INT ignored
# (as a background job of a shell without job control starts) passes.
# Arguments: the source folder and the programs of this build: the stand-in, the window and the
# GUI test program.
set -uo pipefail
root=$1
standin_program=$2
window_program=$3
gui_tests_program=$4
source "$(dirname "$0")/../../scripts/test_support.sh"
skip_unless_default_build "$root" "$window_program"
make_work
scripts=$root/cachetest/gui

# Every process of a case, whatever mark it takes, inherits CACHEBENCH_TEST_CASE=<the case's>.
case_left() {
  local file
  for file in $(grep -lzx "CACHEBENCH_TEST_CASE=$1" /proc/[0-9]*/environ 2>/dev/null); do
    file=${file#/proc/}
    echo "${file%/environ} $(tr '\0' ' ' <"/proc/${file%/environ}/cmdline" 2>/dev/null)"
  done
}
# Stops what a case left (with KILL: it is reported already).
stop_left() {
  local pid
  for pid in $(case_left "$1" | cut -d' ' -f1); do
    grep -qzx "CACHEBENCH_TEST_CASE=$1" "/proc/$pid/environ" 2>/dev/null && kill -s KILL "$pid" 2>/dev/null
  done
}
# The arguments each script takes.
arguments() {
  case $1 in
    run_sh_test.sh) args=("$root" "$standin_program" "$window_program") ;;
    desktop_test.sh) args=("$gui_tests_program" "$standin_program") ;;
    unusable_display_test.sh) args=("$window_program") ;;
  esac
}
# watched <command...>: runs the command with a kill, in every bash script it runs, that notes in
# $work/kills a signal to a pid that is no process (which may by then be another program's).
watched() (
  kill() {
    local arg
    for arg; do
      [[ $arg != [0-9]* ]] || [ -e "/proc/$arg" ] || echo "$0: kill $*: no process $arg" >>"$CACHEBENCH_KILL_NOTES"
    done
    builtin kill "$@"
  }
  export -f kill
  CACHEBENCH_KILL_NOTES=$work/kills "$@"
)
# Fails case $1 for every such signal noted.
check_kills() {
  [ ! -s "$work/kills" ] || fail "$1: signalled a pid that is no process: $(cat "$work/kills")"
  rm -f "$work/kills"
}

# A TMPDIR that names no folder.
for script in run_sh_test.sh desktop_test.sh unusable_display_test.sh; do
  arguments "$script"
  TMPDIR=$work/missing timeout -s KILL 60 bash "$scripts/$script" "${args[@]}" >"$work/out" 2>&1
  status=$?
  [ $status -ne 0 ] && [ $status -ne 77 ] || fail "$script, TMPDIR missing: status $status"
  grep -qF "cannot make a scratch folder in '$work/missing' (TMPDIR)" "$work/out" ||
    fail "$script, TMPDIR missing: printed '$(head -c 2000 "$work/out")'"
  [ ! -e "$work/missing" ] || fail "$script, TMPDIR missing: made it"
done

# A TMPDIR on a full disk: a tmpfs of one page, filled, mounted in a mount namespace of the
# case's own (it goes with the case's last process). The script fails at once with one line that
# names TMPDIR and the system's reason, and leaves nothing there.
mkdir "$work/full"
if ! reason=$(on_full_disk "$work/full" true 2>&1); then
  echo "SKIP a full TMPDIR: cannot mount a file system of the test's own here: $reason"
else
  for script in run_sh_test.sh desktop_test.sh unusable_display_test.sh; do
    arguments "$script"
    id=$test_run-$script-full
    CACHEBENCH_TEST_CASE=$id on_full_disk "$work/full" timeout -s KILL 20 bash "$scripts/$script" "${args[@]}" >"$work/out" 2>&1
    status=$?
    [ $status -ne 0 ] && [ $status -ne 77 ] || fail "$script, TMPDIR full: status $status"
    [ "$(cat "$work/out")" = "$script: cannot write in a scratch folder in '$work/full' (TMPDIR): No space left on device" ] ||
      fail "$script, TMPDIR full: printed '$(head -c 2000 "$work/out")'"
    [ ! -s "$work/full.left" ] || fail "$script, TMPDIR full: left $(cat "$work/full.left")"
    [ -z "$(case_left "$id")" ] || fail "$script, TMPDIR full: left $(case_left "$id")"
    stop_left "$id"
  done
fi

# A stand-in that cannot listen: it ends at once, and bash reaps it before the script looks.
printf '#!/bin/sh\necho "cannot listen" >&2\nexit 1\n' >"$work/no-standin"
chmod +x "$work/no-standin"
for script in run_sh_test.sh desktop_test.sh; do
  arguments "$script"
  args[1]=$work/no-standin
  mkdir "$work/tmp"
  id=$test_run-$script-no-standin
  CACHEBENCH_TEST_CASE=$id TMPDIR=$work/tmp watched timeout -s KILL 120 bash "$scripts/$script" "${args[@]}" \
    >"$work/out" 2>&1
  status=$?
  [ $status -ne 0 ] || fail "$script, no stand-in: status 0"
  check_kills "$script, no stand-in"
  [ -z "$(case_left "$id")" ] || fail "$script, no stand-in: left $(case_left "$id")"
  stop_left "$id"
  rm -rf "$work/tmp"
done

# run.sh's test with INT ignored from its start, as a background job.
mkdir "$work/tmp"
arguments run_sh_test.sh
id=$test_run-int-ignored
CACHEBENCH_TEST_CASE=$id TMPDIR=$work/tmp watched timeout -s KILL 120 env --ignore-signal=INT \
  bash "$scripts/run_sh_test.sh" "${args[@]}" >"$work/out" 2>&1
status=$?
[ $status -eq 0 ] || { fail "INT ignored: status $status"; cat "$work/out" >&2; }
check_kills "INT ignored"
[ -z "$(case_left "$id")" ] || fail "INT ignored: left $(case_left "$id")"
stop_left "$id"
[ -z "$(ls -A "$work/tmp")" ] || fail "INT ignored: left $(ls -A "$work/tmp")"
rm -rf "$work/tmp"

# TERM, INT or HUP while the first start is held back (its output file is made before the hold),
# with an rm that takes longer than the hold: the end must not remove the folder before every
# start has ended. A second HUP 0.02 s after the first (a closed terminal sends two) does not cut
# the end short.
mkdir "$work/slow"
printf '#!/bin/sh\nsleep 0.6\nexec %s "$@"\n' "$(command -v rm)" >"$work/slow/rm"
chmod +x "$work/slow/rm"
# held_back <script> <signal> [<the second signal>]: the case, in a TMPDIR of its own, so that the
# cases run at once (each in a subshell: its status says whether it failed).
held_back() {
  local script=$1 signal=$2 again=${3:-} entry="$*" id tmp pid status
  failures=0
  arguments "$script"
  id=$test_run-$script-$signal$again
  tmp=$work/tmp-$signal$again-$script
  mkdir "$tmp"
  CACHEBENCH_TEST_CASE=$id TMPDIR=$tmp CACHEBENCH_TEST_START_DELAY=0.3 PATH="$work/slow:$PATH" \
    start_logged "$id" env --default-signal=INT bash "$scripts/$script" "${args[@]}"
  pid=$started
  within 60 eval '[ -n "$(find "$tmp" -mindepth 2 -maxdepth 2 -name "out.*")" ]' ||
    fail "$entry: no start was held back: $(cat "$started_out")"
  signal_if_marked "$signal" "$pid" "$id" || fail "$entry: the script ended before the signal"
  if [ -n "$again" ]; then
    sleep 0.02
    signal_if_marked "$again" "$pid" "$id"
  fi
  within 60 eval '! running "$pid"' || {
    fail "$entry: the script did not end"
    signal_if_marked KILL "$pid" "$id"
  }
  wait "$pid"
  status=$?
  [ $status -eq $((128 + $(kill -l "$signal"))) ] || fail "$entry: status $status"
  # A start that escaped the end would run by now.
  sleep 0.3
  [ -z "$(case_left "$id")" ] || fail "$entry: left $(case_left "$id")"
  stop_left "$id"
  [ -z "$(ls -A "$tmp")" ] || fail "$entry: left $(ls -A "$tmp")"
  [ $failures -eq 0 ]
}
cases=()
for entry in "run_sh_test.sh TERM" "run_sh_test.sh INT" "desktop_test.sh TERM" "run_sh_test.sh HUP HUP" \
  "desktop_test.sh HUP HUP"; do
  if [[ $entry == desktop_test.sh* ]] && ! command -v Xvfb >/dev/null && ! command -v weston >/dev/null; then
    echo "SKIP $entry: no desktop server to start"
    continue
  fi
  # shellcheck disable=SC2086 # the entry's words are the arguments
  held_back $entry &
  cases+=($!)
done
for job in "${cases[@]}"; do wait "$job" || failures=$((failures + 1)); done

[ $failures -eq 0 ] && echo "the test scripts' ends: all cases passed"
[ $failures -eq 0 ]
