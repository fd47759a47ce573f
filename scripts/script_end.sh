# Sourced by the scripts that clean up after themselves (run.sh, .ci/run, the test scripts): the
# signals that end such a script, each handled as the others (HUP is what a closed terminal or a
# dropped remote session sends, INT Ctrl-C, TERM kill), and an end that no signal cuts short.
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
