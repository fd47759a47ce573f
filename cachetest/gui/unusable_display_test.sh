#!/usr/bin/env bash
# The window alone on a display it cannot use: an X display where no server runs, a Wayland
# display where no compositor listens, a platform the toolkit does not have. Each ends with one
# line naming the cause and what was given, and exit status 1 (not the toolkit's abort). A platform
# that starts still lets the toolkit's own messages through.
# Arguments: the window program.
set -uo pipefail
window_program=$1
source "$(dirname "$0")/../../scripts/test_support.sh"
make_work

# An X display number that no server holds, and a runtime folder where no compositor listens.
x=209
while [ -e "/tmp/.X11-unix/X$x" ] || [ -e "/tmp/.X$x-lock" ]; do x=$((x + 1)); done
mkdir -m 700 "$work/runtime"

# name | environment | the line (a pattern)
cases=(
  "x server|DISPLAY=:$x|cachebench: cannot open the display \":$x\""
  "Wayland compositor|WAYLAND_DISPLAY=wayland-9 QT_QPA_PLATFORM=wayland|cachebench: cannot connect to the Wayland display \"wayland-9\""
  # The toolkit's own choice tries Wayland first, then X.
  "Wayland, no platform named|WAYLAND_DISPLAY=wayland-9|cachebench: cannot connect to the Wayland display \"wayland-9\"; cannot open an X display (DISPLAY is not set)"
  "platform|QT_QPA_PLATFORM=foo|cachebench: no platform \"foo\" (QT_QPA_PLATFORM); the platforms are: *offscreen*xcb*"
  "platform option|QT_QPA_PLATFORM=xcb -platform foo|cachebench: no platform \"foo\" (-platform); the platforms are: *offscreen*xcb*"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name settings line <<<"$entry"
  variables=()
  arguments=()
  for setting in $settings; do
    case $setting in
      *=*) variables+=("$setting") ;;
      *) arguments+=("$setting") ;;
    esac
  done
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$work/runtime" \
    "${variables[@]}" timeout -s KILL 60 "$window_program" "${arguments[@]}" >"$work/out" 2>&1
  status=$?
  [ $status -eq 1 ] || fail "$name: exit status $status, not 1"
  output=$(cat "$work/out")
  # shellcheck disable=SC2053 # the line is a pattern
  [[ $output == $line ]] || fail "$name: printed '$output', not '$line'"
done

# A platform that starts: what the toolkit says while it starts still reaches stderr.
env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen timeout -s KILL 60 "$window_program" -style nosuch \
  --bogus >"$work/out" 2>&1
status=$?
[ $status -eq 2 ] || fail "a platform that starts: exit status $status, not 2"
grep -q "invalid style override 'nosuch'" "$work/out" || fail "a platform that starts: printed '$(cat "$work/out")'"

[ $failures -eq 0 ] && echo "unusable displays: all cases passed"
[ $failures -eq 0 ]
