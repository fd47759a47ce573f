# Sourced by the test scripts: counting failures, polling, and the processes a case started.
# Every process a case starts carries CACHEBENCH_TEST_MARK=<its mark> in its environment; a mark
# begins with test_run, which is this run's own (the script's pid alone may be that of an earlier
# run whose leftovers are not this run's to signal).
failures=0
test_run=$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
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
  for file in $(grep -lzx "CACHEBENCH_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null); do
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
# Sends signal $1 to process $2 if it still carries mark $3: a pid that is not this script's child
# may by now be another's.
signal_if_marked() {
  grep -qzx "CACHEBENCH_TEST_MARK=$3" "/proc/$2/environ" 2>/dev/null && kill -s "$1" "$2" 2>/dev/null
}
# Starts "$@" in the background with both its streams in a new file of its own, which nothing
# else has written: sets started (its pid) and started_out (the file, in $work). With
# CACHEBENCH_TEST_START_DELAY=<seconds> the child waits that long before it opens the file and
# runs, as it may on a busy machine.
start_logged() {
  started_out=$(mktemp "$work/out.XXXXXX")
  (
    [ -z "${CACHEBENCH_TEST_START_DELAY:-}" ] || sleep "$CACHEBENCH_TEST_START_DELAY"
    exec "$@" >"$started_out" 2>&1
  ) &
  started=$!
}
