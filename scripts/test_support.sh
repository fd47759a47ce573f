# Sourced by the test scripts: the run's scratch folder and its end, counting failures, polling,
# and the processes a case started.
# Every process a case starts carries a mark (see script_end.sh), from before it runs anything (a
# held-back start too); a mark begins with test_run, which is this run's own.
source "$(dirname "${BASH_SOURCE[0]}")/script_end.sh"
failures=0
test_run=$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
work=
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Polls a command for up to $1 seconds.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
# The processes that carry mark $1, a line each: the pid, a space and the program (the rest of
# the line, spaces and all).
marked() {
  local file pid
  for file in $(mark_files "$1"); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    echo "$pid $(readlink "/proc/$pid/exe" 2>/dev/null)"
  done
}
# The pids of the processes that carry mark $1 and run a program whose path ends in $2.
marked_running() {
  local line
  while IFS= read -r line; do
    [[ ${line#* } != *"$2" ]] || echo "${line%% *}"
  done < <(marked "$1")
}
# Sends signal $1 to every process that carries mark $2 now.
signal_marked() {
  local pid
  for pid in $(marked "$2" | cut -d' ' -f1); do kill -s "$1" "$pid" 2>/dev/null; done
}
# True until the script's own child $1 (a job it started) has ended: from its start, before it
# carries its mark, to its end, before bash reaps it.
running() {
  local pid
  for pid in $(jobs -rp); do [ "$pid" != "$1" ] || return 0; done
  return 1
}
# Starts "$@" in the background under mark $1 with both its streams in a new file of its own,
# which nothing else has written: sets started (its pid) and started_out (the file, in $work).
# With CACHEBENCH_TEST_START_DELAY=<seconds> the child waits that long, marked already, before it
# opens the file and runs, as it may on a busy machine.
start_logged() {
  local mark=$1
  shift
  started_out=$(mktemp "$work/out.XXXXXX")
  # shellcheck disable=SC2016 # expanded by the child
  CACHEBENCH_TEST_MARK=$mark bash -c '[ -z "${CACHEBENCH_TEST_START_DELAY:-}" ] || sleep "$CACHEBENCH_TEST_START_DELAY"
exec "${@:2}" >"$1" 2>&1' start_logged "$started_out" "$@" &
  started=$!
}
# Ends the run as skipped (77) unless window program $2 is that of source folder $1's
# build/default, whose programs run.sh runs.
skip_unless_default_build() {
  if [ "$(realpath "$2")" != "$(realpath -m "$1/build/default/cachetest/gui/cachebench")" ]; then
    echo "run.sh runs the programs of build/default; this build lies elsewhere"
    exit 77
  fi
}
# Makes the run's scratch folder in folder $1 (by default TMPDIR's, else /tmp) and sets work (see
# make_scratch); one it cannot make or write in ends the run.
make_work() {
  make_scratch "${1:-}" || exit 1
}

# on_full_disk <folder> <command...>: runs the command with TMPDIR on a full disk at the folder
# (which must be there): a tmpfs of one page, filled, mounted in a mount namespace of the
# command's own (it goes with its last process). What the command left there goes to
# <folder>.left. Status 125 where no such disk can be mounted.
on_full_disk() {
  # shellcheck disable=SC2016 # expanded by the child
  unshare -m bash -c 'mount -t tmpfs -o size=4k tmpfs "$1" || exit 125
head -c 8192 /dev/zero >"$1/fill" 2>/dev/null
TMPDIR=$1 "${@:2}"
status=$?
ls -A "$1" | grep -vx fill >"$1.left"
exit $status' on_full_disk "$@"
}
# Stops every process of the run (see stop_marked).
stop_run() {
  stop_marked "$test_run(-.*)?"
}
# The run's end, however it comes (its last command, exit, HUP, TERM, or INT unless INT was
# ignored when it started): the run's processes are stopped, and only then is $work removed, so
# that none can start or write there after. No signal while it runs cuts it short.
end_run() {
  hold_signals
  stop_run
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
on_end end_run
