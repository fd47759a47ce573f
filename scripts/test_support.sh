# Sourced by the test scripts: counting failures, polling, and the processes a case started.
# Every process a case starts carries CACHEBENCH_TEST_MARK=<its mark> in its environment.
failures=0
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
# The processes that carry mark $1, a line each: the pid and the program.
marked() {
  local file pid
  for file in $(grep -lzx "CACHEBENCH_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    echo "$pid $(readlink "/proc/$pid/exe" 2>/dev/null)"
  done
}
