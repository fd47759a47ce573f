#!/usr/bin/env bash
# test.sh's command line, then fuzz.sh's command line and its end, in a scratch copy of the tree
# whose cmake only notes that it ran (and fails the build when told to) and whose fuzz targets
# are two small scripts: one that passes and one that always fails. Bad options and unknown
# targets are refused with status 2 before anything is built; a failed build, a listed target
# the build did not make and a failing target end the run with a message and status 1. Then
# .ci/run in a scratch repository whose test command stands in for the real one.
# Argument: the source folder.
set -uo pipefail
root=$1
source "$(dirname "$0")/test_support.sh"
make_work

# test.sh takes no options: a bad one is refused before anything runs.
"$root/test.sh" --bogus >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 2 ] || fail "test.sh --bogus: status $status, not 2"
[[ $(cat "$work/err") == "test.sh: unknown option '--bogus'"* ]] || fail "test.sh --bogus: no message"
"$root/test.sh" --help >"$work/out" 2>&1 || fail "test.sh --help: status $?"
[[ $(cat "$work/out") == "usage: ./test.sh"* ]] || fail "test.sh --help: no usage"

mkdir -p "$work/tree/scripts" "$work/tree/fuzz" "$work/tree/build/fuzz/fuzz" "$work/path"
cp "$root/scripts/fuzz.sh" "$root/scripts/script_end.sh" "$work/tree/scripts/"
printf '# Neither a comment nor a blank line is a target.\n\ngood targets/Good.cpp lib\nbad targets/Bad.cpp lib\n' \
  >"$work/tree/fuzz/targets.txt"
# The build fails while cmake.fails is there.
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "$@" >>"%s"\n[ "$1" != --build ] || [ ! -e "%s" ] || exit 1\n' \
  "$work/cmake.calls" "$work/cmake.fails" >"$work/path/cmake"
# With FUZZ_HOLD set, the passing target notes in that file that it runs, then runs on.
printf '#!/bin/sh\n[ -z "${FUZZ_HOLD:-}" ] || { : >"$FUZZ_HOLD"; exec sleep 60; }\nexit 0\n' \
  >"$work/tree/build/fuzz/fuzz/fuzz-good"
printf '#!/bin/sh\necho "fuzz check failed: always" >&2\nexit 1\n' >"$work/tree/build/fuzz/fuzz/fuzz-bad"
chmod +x "$work/path/cmake" "$work/tree/build/fuzz/fuzz/fuzz-"*
script=$work/tree/scripts/fuzz.sh

# run <args...>: sets status, out and err.
run() {
  rm -f "$work/cmake.calls"
  PATH="$work/path:$PATH" timeout -s KILL 60 "$script" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# Refused before the build: the message's first words, then the usage.
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  run $args
  [ $status -eq 2 ] || fail "[$args]: status $status, not 2"
  [[ $err == "fuzz.sh: $message"* ]] || fail "[$args]: the message is '${err%%$'\n'*}'"
  [[ $err == *"scripts/fuzz.sh [--seconds N]"* ]] || fail "[$args]: no usage"
  [ -z "$out" ] || fail "[$args]: printed '$out'"
  [ ! -e "$work/cmake.calls" ] || fail "[$args]: the build ran"
done <<'CASES'
--seconds abc|--seconds takes a whole number
--seconds 5x|--seconds takes a whole number
--seconds -1|--seconds takes a whole number
--seconds 99999999999999999999|--seconds takes a whole number
--seconds|--seconds needs a value
--jobs 0|--jobs takes at least 1
--jobs x|--jobs takes a whole number
--jobs|--jobs needs a value
--skip|--skip needs a value
--bogus|unknown option '--bogus'
CASES

# The help is the usage alone.
for option in --help -h; do
  run "$option"
  [ $status -eq 0 ] || fail "$option: status $status"
  [[ $out == "Builds the fuzz preset"* ]] || fail "$option: no usage"
  [[ $out != *"set -e"* && $out != *'$'* ]] || fail "$option: the usage shows the script's code"
done

# An unknown target, to run or to skip, names the known ones.
for args in "--seconds 0 nosuch" "--skip nosuch" "good nosuch"; do
  # shellcheck disable=SC2086
  run $args
  [ $status -eq 2 ] || fail "[$args]: status $status, not 2"
  [[ $err == "fuzz.sh: no fuzz target 'nosuch'; the targets are: bad good"* ]] ||
    fail "[$args]: the message is '${err%%$'\n'*}'"
  [ ! -e "$work/cmake.calls" ] || fail "[$args]: the build ran"
done

# A failed build, and a listed target the build did not make: said, status 1, nothing run.
touch "$work/cmake.fails"
run --seconds 0 good
rm "$work/cmake.fails"
[ $status -eq 1 ] || fail "failed build: status $status, not 1"
[[ $err == *"fuzz.sh: the fuzz build failed (cmake --build --preset fuzz)"* ]] || fail "failed build: '$err'"
[ -z "$out" ] || fail "failed build: printed '$out'"
mv "$work/tree/build/fuzz/fuzz/fuzz-good" "$work/good"
run --seconds 0
mv "$work/good" "$work/tree/build/fuzz/fuzz/fuzz-good"
[ $status -eq 1 ] || fail "target not built: status $status, not 1"
[[ $err == "fuzz.sh: the build made no build/fuzz/fuzz/fuzz-good"* ]] || fail "target not built: '$err'"
[ -z "$out" ] || fail "target not built: printed '$out'"

# A failing target: its report, the summary and status 1; a passing one: ok and status 0.
run --seconds 0 --jobs 2 bad good
[ $status -eq 1 ] || fail "failing target: status $status, not 1"
[[ $out == *"FAILED bad: a seed or regression input breaks it"* ]] || fail "failing target: no report"
[[ $out == *"ok good"* ]] || fail "failing target: the other target did not run"
[[ $err == *"fuzzing found faults"* ]] || fail "failing target: no summary"
run --seconds 08 --skip bad
[ $status -eq 0 ] || fail "passing target: status $status: $err"
[[ $out == *"ok good"* && $out != *bad* ]] || fail "passing target: '$out'"

# A signal to fuzz.sh alone while its targets run (HUP, TERM, INT, and a second one 0.02 s later):
# it ends with 128 + the signal once its targets have ended, and leaves no target running and
# nothing in TMPDIR.
mkdir -p "$work/fuzztmp"
for entry in "HUP" "TERM" "INT" "HUP HUP" "TERM INT"; do
  read -r signal again <<<"$entry"
  rm -f "$work/held"
  mark=$test_run-fuzz-$signal$again
  PATH="$work/path:$PATH" TMPDIR=$work/fuzztmp FUZZ_HOLD=$work/held \
    start_logged "$mark" env --default-signal=INT "$script" --seconds 0 good
  fuzz_run=$started
  within 30 test -e "$work/held" || fail "fuzz.sh $entry: the target did not start: $(cat "$started_out")"
  signal_if_marked "$signal" "$fuzz_run" "$mark" || fail "fuzz.sh $entry: it ended before the signal"
  if [ -n "$again" ]; then
    sleep 0.02
    signal_if_marked "$again" "$fuzz_run" "$mark"
  fi
  within 20 eval '! running "$fuzz_run"' || fail "fuzz.sh $entry: it did not end"
  left=$(marked "$mark(-.*)?")
  [ -z "$left" ] || fail "fuzz.sh $entry: left running: $left"
  stop_marked "$mark(-.*)?"
  wait "$fuzz_run"
  status=$?
  # Two signals before the first is handled: the second one's status may be the run's.
  [ $status -eq $((128 + $(kill -l "$signal"))) ] || [ $status -eq $((128 + $(kill -l "${again:-$signal}"))) ] ||
    fail "fuzz.sh $entry: status $status"
  [ -z "$(ls -A "$work/fuzztmp")" ] || fail "fuzz.sh $entry: left in TMPDIR: $(ls -A "$work/fuzztmp")"
  rm -rf "${work:?}/fuzztmp/"*
done

# A TMPDIR on a full disk: fuzz.sh fails at once with one line that names it and the system's
# reason, and leaves nothing there.
mkdir "$work/full"
if ! reason=$(on_full_disk "$work/full" true 2>&1); then
  echo "SKIP fuzz.sh, a full TMPDIR: cannot mount a file system of the test's own here: $reason"
else
  PATH="$work/path:$PATH" on_full_disk "$work/full" timeout -s KILL 60 "$script" --seconds 0 good \
    >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "fuzz.sh, TMPDIR full: status $status"
  [ "$(cat "$work/err")" = "fuzz.sh: cannot write in a scratch folder in '$work/full' (TMPDIR): No space left on device" ] ||
    fail "fuzz.sh, TMPDIR full: printed '$(head -c 2000 "$work/err")'"
  [ ! -s "$work/full.left" ] || fail "fuzz.sh, TMPDIR full: left $(cat "$work/full.left")"
fi

# .ci/run: the test command runs in a clone under a folder named with a space, an é and a quote,
# its status is the run's, and the clone goes. HUP, TERM or INT, to .ci/run or to its process group
# and twice too, reaches the test command and its stage, and the clone goes only once they have
# ended. The stand-in test command notes where it ran; its
# stage runs until a signal, then takes a while to end and notes whether the clone was still there.
ci=$work/ci
mkdir -p "$ci/.ci" "$ci/scripts" "$work/notes"
cp "$root/.ci/run" "$ci/.ci/"
cp "$root/scripts/script_end.sh" "$ci/scripts/"
cat >"$ci/test.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
printf '%s\n' "$PWD" >"$CI_NOTES/folder"
[ -n "${CI_STAGE:-}" ] || exit 3
./stage.sh
EOF
cat >"$ci/stage.sh" <<'EOF'
#!/usr/bin/env bash
trap 'sleep 0.3; [ ! -e stage.sh ] || echo there >"$CI_NOTES/stage"; exit 1' HUP TERM INT
touch "$CI_NOTES/started"
while :; do sleep 0.1; done
EOF
chmod +x "$ci/test.sh" "$ci/stage.sh" "$ci/.ci/run"
git -C "$ci" init -q && git -C "$ci" add -A &&
  git -C "$ci" -c user.name=test -c user.email=test@example.invalid -c commit.gpgsign=false commit -qm fixture ||
  fail ".ci/run: could not make the scratch repository"
left_clones() { find "$ci/build" -mindepth 1 -maxdepth 1 2>/dev/null; }
CI_NOTES=$work/notes timeout -s KILL 60 "$ci/.ci/run" >"$work/out" 2>&1
status=$?
[ $status -eq 3 ] || fail ".ci/run: status $status, not the test command's 3: $(cat "$work/out")"
[[ $(cat "$work/notes/folder" 2>/dev/null) == "$ci/build/ci."*"/CI run é/it's here/cachebench" ]] ||
  fail ".ci/run: the test command ran in '$(cat "$work/notes/folder" 2>/dev/null)'"
[ -z "$(left_clones)" ] || fail ".ci/run: left $(left_clones)"
# The signal | a second one 0.02 s later | "group": to .ci/run's process group (a closed terminal
# sends its foreground job HUP, twice), not to .ci/run alone.
for entry in "HUP" "TERM" "INT" "HUP HUP group"; do
  read -r signal again to <<<"$entry"
  rm -f "$work/notes/"*
  mark=$test_run-ci-$signal$again$to
  # In a process group of its own, and INT at its default: a background job of a script starts
  # with it ignored.
  CI_NOTES=$work/notes CI_STAGE=1 start_logged "$mark" setsid env --default-signal=INT "$ci/.ci/run"
  ci_run=$started
  # A child not yet waited for keeps its pid and its group's.
  target=$ci_run
  [ "$to" != group ] || target=-$ci_run
  within 30 test -e "$work/notes/started" || fail "$entry: .ci/run's stage did not start: $(cat "$started_out")"
  carries_mark "$ci_run" "$mark" || fail "$entry: .ci/run ended before the signal"
  kill -s "$signal" -- "$target"
  if [ -n "$again" ]; then
    sleep 0.02
    kill -s "$again" -- "$target"
  fi
  within 30 eval '! running "$ci_run"' || {
    fail "$entry: .ci/run did not end"
    signal_if_marked KILL "$ci_run" "$mark"
  }
  wait "$ci_run"
  status=$?
  [ $status -eq $((128 + $(kill -l "$signal"))) ] || fail "$entry: .ci/run's status is $status"
  [ "$(cat "$work/notes/stage" 2>/dev/null)" = there ] ||
    fail "$entry: the clone went before the stage ended, or the stage did not get the signal"
  [ -z "$(marked "$mark")" ] || fail "$entry: .ci/run left $(marked "$mark")"
  [ -z "$(left_clones)" ] || fail "$entry: .ci/run left $(left_clones)"
done

[ $failures -eq 0 ] && echo "test.sh, fuzz.sh and .ci/run: all cases passed"
[ $failures -eq 0 ]
