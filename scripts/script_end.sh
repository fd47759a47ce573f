# Sourced by the scripts that clean up after themselves (run.sh, .ci/run, fuzz.sh, the test
# scripts): the signals that end such a script, each handled as the others (HUP is what a closed
# terminal or a dropped remote session sends, INT Ctrl-C, TERM kill), an end that no signal cuts
# short, and the processes a script started, found by the mark they carry.
end_signals=(HUP INT TERM)
# on_end <command>: runs the command when the script ends, by its last command, exit or one of the
# end signals; after a signal the script exits with 128 + its number. A signal that was ignored
# when the script started stays ignored (bash does not let it be trapped).
on_end() {
  local signal
  # shellcheck disable=SC2064 # the command and the status are fixed now
  trap "$1" EXIT
  for signal in "${end_signals[@]}"; do
    # shellcheck disable=SC2064
    trap "$1; trap - EXIT; exit $((128 + $(kill -l "$signal")))" "$signal"
  done
}
# Called first by an end: from then on no signal cuts it short, neither a second end signal (a
# closed terminal sends two HUPs) nor another that would end bash (it ignores QUIT itself). What
# the end starts ignores them too, so that a signal to the script's group does not end its rm.
hold_signals() {
  trap '' "${end_signals[@]}" ALRM USR1 USR2
}

# Makes a scratch folder in folder $1 (by default TMPDIR's, else /tmp) and sets work. A folder it
# cannot make there fails with a message naming it; so does one it cannot write in (a full disk
# lets a folder be made but no file's bytes be stored), with the system's reason, before anything
# fails for it in ways that do not name it. On failure nothing is left and work is empty.
make_scratch() {
  local folder=${1:-${TMPDIR:-/tmp}} named=" (TMPDIR)" reason
  [ -z "${1:-}" ] || named=
  work=$(mktemp -d -p "$folder") && [ -d "$work" ] || {
    work=
    echo "${0##*/}: cannot make a scratch folder in '$folder'$named" >&2
    return 1
  }
  # The shell's message ends with the system's reason.
  if ! reason=$({ echo written >"$work/first"; } 2>&1); then
    rm -rf "$work"
    work=
    echo "${0##*/}: cannot write in a scratch folder in '$folder'$named: ${reason##*: }" >&2
    return 1
  fi
  rm -f "$work/first"
}

# A process a script started carries CACHEBENCH_TEST_MARK=<mark> in its environment from before
# it runs anything; a mark begins with one that is the run's own (a pid alone may be an earlier
# run's). A process is signalled only while it carries its mark: one that has ended, been reaped
# and whose pid passed to another program has none.
# The files /proc/<pid>/environ of the processes whose mark matches the pattern $1 (an extended
# regular expression, the whole mark).
mark_files() {
  grep -lzxE "CACHEBENCH_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null
}
# True while process $1 runs with a mark that matches $2 (as in mark_files; a mark is a pattern
# that matches itself alone); an ended process, a zombie too, has none.
carries_mark() {
  grep -qzxE "CACHEBENCH_TEST_MARK=$2" "/proc/$1/environ" 2>/dev/null
}
# Sends signal $1 to process $2 if it still carries mark $3: a pid the script has reaped may by
# now be another's.
signal_if_marked() {
  carries_mark "$2" "$3" && kill -s "$1" "$2" 2>/dev/null
}
# Stops every process whose mark matches $1: TERM once to each (so that a server removes what it
# made), KILL to what is left after 10 s, until none is left and every job the script started has
# ended (a start between its fork and its program's run has no mark yet). It holds under set -e.
stop_marked() {
  local file pid pids deadline=$((SECONDS + 10))
  local -A told=()
  while pids=$(mark_files "$1") || true; [ -n "$pids" ] || [ -n "$(jobs -rp)" ]; do
    for file in $pids; do
      pid=${file#/proc/}
      pid=${pid%/environ}
      if [ $SECONDS -ge $deadline ]; then
        signal_if_marked KILL "$pid" "$1" || true
      elif [ -z "${told[$pid]:-}" ]; then
        told[$pid]=1
        signal_if_marked TERM "$pid" "$1" || true
      fi
    done
    # A child that never takes a mark is no start of the script's: it is not waited for forever.
    [ -n "$pids" ] || [ $SECONDS -lt $((deadline + 10)) ] || break
    sleep 0.05
  done
}
