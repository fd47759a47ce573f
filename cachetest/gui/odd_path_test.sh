#!/usr/bin/env bash
# The scripts and programs from a folder named as users name theirs: a space, a letter beyond
# ASCII and a quote. The shell-driven tests run from a copy of the scripts there, with this
# build's programs linked in under the build/default layout run.sh expects, and with every
# process they start held back before it writes, as on a busy machine (so that a script reading
# what an earlier process wrote shows); tablegen's tests run with the tool there; and a program
# of this build starts with the suppression list of that copy named as test.sh names it (under
# the sanitizers a wrong form ends every program at start).
# Arguments: the source folder, a scratch folder of the build's, and the programs: the window,
# the stand-in, the GUI test program, tablegen, tablegen's test program.
set -uo pipefail
root=$1
scratch=$2
window_program=$3
standin_program=$4
gui_tests_program=$5
tablegen_program=$6
tablegen_tests_program=$7
source "$root/scripts/test_support.sh"
source "$root/scripts/sanitizer_options.sh"
mkdir -p "$scratch"
make_work "$scratch"
clone="$work/My Tools é/it's here"
build=$clone/build/default

# A hard link keeps the name it was reached by in /proc/<pid>/exe, which the scripts read; a copy
# serves where the build lies on another file system.
place() {
  mkdir -p "$(dirname "$2")"
  ln "$1" "$2" 2>/dev/null || cp "$1" "$2"
}
mkdir -p "$clone/cachetest/gui"
cp "$root/run.sh" "$clone/"
cp -r "$root/scripts" "$clone/"
cp "$root/cachetest/gui/"*.sh "$clone/cachetest/gui/"
place "$window_program" "$build/cachetest/gui/cachebench"
place "$standin_program" "$build/tools/standin/cachebench-standin"
place "$gui_tests_program" "$build/cachetest/gui/cachebench_gui_tests"
place "$tablegen_program" "$build/tools/tablegen/tablegen"
place "$tablegen_tests_program" "$build/tools/tablegen/tablegen_tests"
cp -r "$root/tools/tablegen/fixtures" "$clone/tablegen-fixtures"

# The suppression list named as test.sh names it, for every program below.
value=$(sanitizer_path "$clone/scripts/lsan.supp") || exit 1
export LSAN_OPTIONS="suppressions=$value"
"$build/tools/standin/cachebench-standin" --help >"$work/help.out" 2>&1 ||
  fail "the stand-in's --help: status $?: $(head -c 2000 "$work/help.out")"

# run_case <name> <command...>: a failure shows the command's output (a test script's skip, 77,
# counts as passed).
run_case() {
  local name=$1 status
  shift
  "$@" >"$work/case.out" 2>&1
  status=$?
  if [ $status -ne 0 ] && [ $status -ne 77 ]; then
    fail "$name: status $status"
    cat "$work/case.out" >&2
  fi
}
export CACHEBENCH_TEST_START_DELAY=0.3
run_case "run.sh" bash "$clone/cachetest/gui/run_sh_test.sh" "$clone" "$build/tools/standin/cachebench-standin" \
  "$build/cachetest/gui/cachebench"
run_case "an unusable display" bash "$clone/cachetest/gui/unusable_display_test.sh" "$build/cachetest/gui/cachebench"
run_case "the desktops" bash "$clone/cachetest/gui/desktop_test.sh" "$build/cachetest/gui/cachebench_gui_tests" \
  "$build/tools/standin/cachebench-standin"
unset CACHEBENCH_TEST_START_DELAY
run_case "tablegen" env TABLEGEN="$build/tools/tablegen/tablegen" TABLEGEN_FIXTURES="$clone/tablegen-fixtures" \
  "$build/tools/tablegen/tablegen_tests" --gtest_brief=1

[ $failures -eq 0 ] && echo "a folder of a user's naming: all cases passed"
[ $failures -eq 0 ]
