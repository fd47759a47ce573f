#!/usr/bin/env bash
# The window on desktops of the test's own: an X server (Xvfb) and a Wayland compositor (weston,
# headless). On each the toolkit chooses its platform from the environment alone, as when run.sh
# opens the window, and Populate Cache and Start Test fill the statistics against a stand-in.
# Every server, compositor and stand-in started here is stopped; a desktop whose server cannot
# run on this machine at all is skipped (exit status 77 when no case failed).
# Arguments: the GUI test program (its disabled DesktopWindow test drives the window) and the
# stand-in program.
set -uo pipefail
tests_program=$1
standin_program=$2
source "$(dirname "$0")/../../scripts/test_support.sh"
make_work
skipped=()
# Every process started here carries this mark.
mark=$test_run-desktop
nothing_marked() { [ -z "$(marked "$mark")" ]; }

# Each starter runs its server in a session of its own (no terminal's signal reaches it, only the
# script's own), sets server and session (the variables naming the desktop), or returns 1 when
# the server cannot run here and 2 when it runs but does not get ready. What it writes goes to
# files of the case's own ($out/...), so that nothing an earlier case's process wrote is read.
start_x() {
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >"$out/server.log"; return 1; }
  : >"$out/display"
  # Xvfb picks a free display number and writes it once it accepts clients.
  CACHEBENCH_TEST_MARK=$mark setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$out/display" >"$out/server.log" 2>&1 </dev/null &
  server=$!
  within 30 eval '[ -s "$out/display" ] || ! running $server'
  [ -s "$out/display" ] || { running $server && return 2 || return 1; }
  session=(DISPLAY=":$(cat "$out/display")")
}
start_wayland() {
  command -v weston >/dev/null || { echo "weston is not installed" >"$out/server.log"; return 1; }
  CACHEBENCH_TEST_MARK=$mark XDG_RUNTIME_DIR=$runtime setsid weston --backend=headless-backend.so \
    --socket=cachebench-test --idle-time=0 --no-config >"$out/server.log" 2>&1 </dev/null &
  server=$!
  within 30 eval '[ -S "$runtime/cachebench-test" ] || ! running $server'
  [ -S "$runtime/cachebench-test" ] || { running $server && return 2 || return 1; }
  session=(WAYLAND_DISPLAY=cachebench-test)
}
# Stops what the case started (the server with its helpers, the stand-in): TERM, and KILL to what
# is left after 10 s. Every one carries the mark; one that has ended is not signalled.
stop_case() {
  signal_marked TERM "$mark"
  within 10 nothing_marked || signal_marked KILL "$mark"
  wait 2>/dev/null
}

# platform the toolkit chooses | starter
cases=(
  "xcb|start_x"
  "wayland|start_wayland"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r platform starter <<<"$entry"
  out=$work/$platform
  runtime=$out/runtime
  mkdir -p "$out"
  mkdir -m 700 "$runtime"
  server=
  : >"$out/server.log"
  "$starter"
  started=$?
  if [ $started -eq 1 ]; then
    echo "SKIP $platform: its server cannot run here:"
    cat "$out/server.log"
    skipped+=("$platform")
    [ -z "$server" ] || wait "$server" 2>/dev/null
    continue
  fi
  if [ $started -ne 0 ]; then
    fail "$platform: the server did not get ready"
    cat "$out/server.log" >&2
    stop_case
    continue
  fi

  # A stand-in that ends with this script however it ends.
  start_logged "$mark" "$standin_program" --port 0 --parent $$
  standin=$started
  standin_out=$started_out
  url=
  if within 30 eval 'grep -q "^Listening on" "$standin_out" || ! running $standin'; then
    url=$(sed -n 's|^Listening on \(http://localhost:[1-9][0-9]*/[^ ]*\).*|\1|p' "$standin_out")
  fi
  if [ -n "$url" ]; then
    # The C locale's separators, which the window's test expects in the list.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE CACHEBENCH_TEST_MARK=$mark \
      LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$runtime" "${session[@]}" KX_DESKTOP_URL="$url" KX_DESKTOP_PLATFORM="$platform" \
      timeout -s KILL 120 "$tests_program" --gtest_also_run_disabled_tests \
      --gtest_filter=DesktopWindow.DISABLED_PopulateAndStartTestFillTheStatistics --gtest_brief=1 \
      >"$out/window.out" 2>&1 || {
      fail "$platform: the window's test failed (status $?)"
      cat "$out/window.out" >&2
    }
  else
    fail "$platform: the stand-in did not start on a port of its own: $(cat "$standin_out")"
  fi
  stop_case
  within 10 nothing_marked || fail "$platform: left running: $(marked "$mark")"
done

if [ $failures -ne 0 ]; then exit 1; fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "skipped: ${skipped[*]}"
  exit 77
fi
echo "desktops: all cases passed"
