#!/usr/bin/env bash
# run.sh with the window offscreen: a port that another listener holds opens no window, TERM or
# INT to run.sh ends the window and the stand-in, and after kill -9 of run.sh no stand-in is
# left once the window has ended.
# Arguments: the source folder, the stand-in program and the window program of this build.
set -uo pipefail
root=$1
standin_program=$2
window_program=$3
export QT_QPA_PLATFORM=offscreen CACHEBENCH_SKIP_BUILD=1
source "$root/scripts/test_support.sh"
skip_unless_default_build "$root" "$window_program"
make_work
# Where the window keeps its runtime files (else the toolkit makes a folder in TMPDIR).
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The test's own stand-ins carry this mark.
helper_mark=$test_run-helper
# Running, and no zombie waiting for a parent that never reaps it.
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
gone() { ! alive "$1"; }
# Waits for a child of this script, under mark $2, to end; one that does not is killed.
ended() {
  local result=0
  within 30 gone "$1" || {
    result=1
    signal_if_marked KILL "$1" "$2"
  }
  wait "$1" 2>/dev/null
  return $result
}

# A stand-in of the test's own on port $1 (0: one it picks), which ends with this script however
# it ends: sets helper and helper_port, or returns 1 when it could not listen there.
start_helper() {
  start_logged "$helper_mark" "$standin_program" --port "$1" --parent $$
  helper=$started
  local out=$started_out
  within 30 eval 'grep -q "^Listening on" "$out" || ! running "$helper"'
  helper_port=$(sed -n 's|^Listening on http://localhost:\([0-9]*\)/.*|\1|p' "$out")
  # Never run.sh's default port: without a port of the test's own, there is no case to run.
  if ! [[ $helper_port =~ ^[1-9][0-9]*$ ]]; then
    last_helper_output=$(cat "$out")
    stop_helper 2>/dev/null
    return 1
  fi
}
# One that has ended already (bash has reaped it) is not signalled.
stop_helper() {
  signal_if_marked TERM "$helper" "$helper_mark"
  wait "$helper" 2>/dev/null
  helper=
}
# A port outside the machine's local port range (and above the well-known ones), where the
# kernel puts no connection or bind to port 0 of any program: free once a stand-in of the test's
# has listened there, it stays free for the run.sh that comes next, however many connections
# other tests make meanwhile.
quiet_port() {
  local low high below above pick
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  below=$((low > 10000 ? low - 10000 : 0))
  above=$((high < 65535 ? 65535 - high : 0))
  if [ $((below + above)) -eq 0 ]; then
    echo 0
    return
  fi
  pick=$(($(od -An -N4 -tu4 /dev/urandom) % (below + above)))
  if [ $pick -lt $below ]; then echo $((10000 + pick)); else echo $((high + 1 + pick - below)); fi
}
# Sets port to a free port for run.sh's stand-in.
free_port() {
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if start_helper "$(quiet_port)"; then
      port=$helper_port
      stop_helper
      return
    fi
  done
  fail "no free port for the stand-in: $last_helper_output"
  exit 1
}
# A stand-in of the test's own that holds a port.
hold_port() {
  start_helper 0 || {
    fail "the test's own stand-in did not start: $last_helper_output"
    exit 1
  }
}

# run.sh in the background under a new mark: sets run, window and standin once the window is up.
# It starts with INT at its default, which a script cannot trap where it was ignored when the
# script started (as in a background job of a shell without job control, this test's own too).
start_run() {
  mark=$test_run-$1
  start_logged "$mark" env --default-signal=INT CACHEBENCH_PORT="$port" "$root/run.sh"
  run=$started
  local out=$started_out
  window=
  standin=
  local deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ] && { [ -z "$window" ] || [ -z "$standin" ]; }; do
    sleep 0.1
    window=$(marked_running "$mark" /cachetest/gui/cachebench)
    standin=$(marked_running "$mark" /cachebench-standin)
  done
  if [ -z "$window" ] || [ -z "$standin" ] || ! grep -q "^Listening on http://localhost:$port/" "$out"; then
    fail "$1: run.sh did not open the window on port $port"
    cat "$out" >&2
    return 1
  fi
}

# A port that is no port, and the help.
for value in x 0 65536 123456; do
  CACHEBENCH_PORT=$value timeout -s KILL 60 "$root/run.sh" >"$work/port.out" 2>&1
  status=$?
  [ $status -eq 2 ] || fail "CACHEBENCH_PORT=$value: exit status $status, not 2"
  grep -q "^CACHEBENCH_PORT must be a port number from 1 to 65535, not '$value'" "$work/port.out" ||
    fail "CACHEBENCH_PORT=$value: no message"
done
"$root/run.sh" --help >"$work/help.out" 2>&1 || fail "run.sh --help: exit status $?"
grep -q "^Opens the cache test window" "$work/help.out" || fail "run.sh --help: no usage"

# No desktop session: one line that says so, exit status 1, nothing started.
free_port
for platform in "" xcb; do
  mark=$test_run-nodisplay$platform
  if [ -n "$platform" ]; then setting=(QT_QPA_PLATFORM="$platform"); else setting=(-u QT_QPA_PLATFORM); fi
  env -u DISPLAY -u WAYLAND_DISPLAY "${setting[@]}" CACHEBENCH_TEST_MARK=$mark CACHEBENCH_PORT=$port \
    timeout -s KILL 60 "$root/run.sh" >"$work/nodisplay.out" 2>&1
  status=$?
  [ $status -eq 1 ] || fail "no display ($platform): exit status $status, not 1"
  [ "$(cat "$work/nodisplay.out")" = "the window needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)" ] ||
    fail "no display ($platform): printed '$(cat "$work/nodisplay.out")'"
  [ -z "$(marked "$mark")" ] || fail "no display ($platform): left $(marked "$mark")"
done

# Another server holds the port: message, exit status 1, no window.
hold_port
port=$helper_port
mark=$test_run-taken
CACHEBENCH_TEST_MARK=$mark CACHEBENCH_PORT=$port timeout -s KILL 60 "$root/run.sh" >"$work/taken.out" 2>&1
status=$?
[ $status -eq 1 ] || fail "taken port: exit status $status, not 1"
grep -q "the stand-in server could not start on port $port" "$work/taken.out" ||
  fail "taken port: no message"
[ -z "$(marked_running "$mark" /cachetest/gui/cachebench)" ] || fail "taken port: a window opened"
alive "$helper" || fail "taken port: the other server was stopped"
stop_helper

# An option the window does not know: its message, its status, and the stand-in stopped.
free_port
mark=$test_run-option
CACHEBENCH_TEST_MARK=$mark CACHEBENCH_PORT=$port timeout -s KILL 60 "$root/run.sh" --bogus >"$work/option.out" 2>&1
status=$?
[ $status -eq 2 ] || fail "bad option: exit status $status, not 2"
grep -q "^cachebench: unknown option '--bogus'" "$work/option.out" || fail "bad option: no message"
within 10 eval '[ -z "$(marked "$mark")" ]' || fail "bad option: left $(marked "$mark")"

# A display where no X server runs: the window's one line naming it, its status, and the stand-in
# stopped.
free_port
x=209
while [ -e "/tmp/.X11-unix/X$x" ] || [ -e "/tmp/.X$x-lock" ]; do x=$((x + 1)); done
mark=$test_run-baddisplay
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE DISPLAY=:$x CACHEBENCH_TEST_MARK=$mark \
  CACHEBENCH_PORT=$port timeout -s KILL 60 "$root/run.sh" >"$work/baddisplay.out" 2>&1
status=$?
[ $status -eq 1 ] || fail "display without a server: exit status $status, not 1"
[ "$(grep -v '^Listening on' "$work/baddisplay.out")" = "cachebench: cannot open the display \":$x\"" ] ||
  fail "display without a server: printed '$(cat "$work/baddisplay.out")'"
within 10 eval '[ -z "$(marked "$mark")" ]' || fail "display without a server: left $(marked "$mark")"

# TERM or INT to run.sh ends the window and the stand-in.
for signal in TERM INT; do
  free_port
  start_run "$signal" || continue
  signal_if_marked "$signal" "$run" "$mark" || fail "$signal: run.sh ended before the signal"
  ended "$run" "$mark" || fail "$signal: run.sh did not end"
  within 10 gone "$window" || fail "$signal: the window was left open"
  within 10 gone "$standin" || fail "$signal: the stand-in was left running"
done

# kill -9 of run.sh, then the window ends: no stand-in is left, and the port is free for the
# next run.sh.
free_port
if start_run killed; then
  signal_if_marked KILL "$run" "$mark" || fail "killed: run.sh ended before the signal"
  wait "$run" 2>/dev/null
  # The window is no child of this script: it is signalled only while it is still the one run.sh
  # started.
  signal_if_marked TERM "$window" "$mark"
  within 10 gone "$window" || fail "killed: the window did not end"
  within 10 gone "$standin" || fail "killed: the stand-in was left running"
  if start_run again; then
    signal_if_marked TERM "$run" "$mark" || fail "again: run.sh ended before the signal"
    ended "$run" "$mark" || fail "again: run.sh did not end"
  fi
fi

[ $failures -eq 0 ] && echo "run.sh: all cases passed"
[ $failures -eq 0 ]
