#!/usr/bin/env bash
# Opens the cache test window against the stand-in cache server on the window's default REST
# root (http://localhost:8080/infinispan-server-rest/rest/). Installs what is missing, builds,
# starts the stand-in in the background and stops it when the window closes. The window opens
# only once this script's own stand-in reports that it listens on the port; when it cannot (say,
# another server holds the port), the script says so and exits 1. TERM or INT to this script
# closes the window and stops the stand-in; a stand-in whose script was killed stops by itself.
# Without a desktop session (neither DISPLAY nor WAYLAND_DISPLAY) it says so and exits 1 first.
# The window opens on an X or a Wayland desktop; one it cannot use (no X server at DISPLAY, no
# compositor at WAYLAND_DISPLAY, a QT_QPA_PLATFORM the toolkit does not have) ends the window with
# one line naming it, and the script exits 1 with the stand-in stopped. HUP (a closed terminal) is
# handled as TERM and INT are.
#
# Environment switches (for tests):
#   CACHEBENCH_PORT=N         the stand-in's port instead of 8080 (the window's URL field still
#                             starts with 8080)
#   CACHEBENCH_SKIP_BUILD=1   skips installing packages and building; the binaries in
#                             build/default must exist
#
# Options are the window's; it takes only the toolkit's own (-platform, -style, ...).
set -euo pipefail
if [ "${1-}" = -h ] || [ "${1-}" = --help ]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  exit 0
fi
cd "$(dirname "$0")"
source scripts/script_end.sh
port=${CACHEBENCH_PORT:-8080}
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ $((10#$port)) -lt 1 ] || [ $((10#$port)) -gt 65535 ]; then
  echo "CACHEBENCH_PORT must be a port number from 1 to 65535, not '$port'" >&2
  exit 2
fi
port=$((10#$port))

# Without a desktop session the window could only fail once everything is built and started: say
# so now.
# A platform that draws nowhere (QT_QPA_PLATFORM=offscreen, say) needs none.
case ${QT_QPA_PLATFORM:-} in
  "" | xcb* | wayland*)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "the window needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
      exit 1
    fi
    ;;
esac

if [ "${CACHEBENCH_SKIP_BUILD:-}" != 1 ]; then
  ./scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target cachebench cachebench-standin
fi

standin=
window=
# True while process $1 is this script's child: one that has ended and been reaped (a stand-in
# that could not listen) may have left its pid to another program, which is not signalled.
child() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -ra fields <<<"${stat##*) }"
  [ "${fields[1]-}" = "$$" ]
}
stop() {
  hold_signals
  if [ -n "$window" ] && child "$window"; then kill "$window" 2>/dev/null || true; fi
  if [ -n "$standin" ] && child "$standin"; then kill "$standin" 2>/dev/null || true; fi
  if [ -n "$window" ]; then wait "$window" 2>/dev/null || true; fi
  if [ -n "$standin" ]; then wait "$standin" 2>/dev/null || true; fi
}
on_end stop

# With --parent the stand-in ends when this script does, however it ends.
exec {standin_out}< <(exec build/default/tools/standin/cachebench-standin --port "$port" --parent "$$")
standin=$!

# The stand-in prints its listening line once it has bound the port; it fails at once when
# someone else holds the port.
line=
IFS= read -r -t 30 -u "$standin_out" line || true
case $line in
  "Listening on http://localhost:$port/"*) echo "$line" ;;
  *)
    echo "the stand-in server could not start on port $port (is another server using it?)" >&2
    exit 1
    ;;
esac

build/default/cachetest/gui/cachebench "$@" {standin_out}<&- &
window=$!
status=0
wait "$window" || status=$?
window=
exit "$status"
