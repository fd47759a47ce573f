#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target: once over its seeds (made by the build,
# plus the hand-written ones under fuzz/seeds/<target>/) and over the reproducers of found faults
# under fuzz/regressions/<target>/, then a bounded burst of new inputs, several targets at once.
# A crash fails the run and prints the reproducer. The targets that convert local time run under
# the machine's zone and under Europe/Berlin and America/New_York, each zone replaying the inputs
# and taking its share of the burst.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--skip target]... [target...]
#
# The targets are the names fuzz/targets.txt lists; a name not there is refused before the build.
# The burst of each target runs N seconds (default 20; 0 skips the bursts); --jobs targets run
# at once (default 4); --skip leaves a target out of a run of all of them. KX_BUILD_JOBS bounds
# the build. Corpora grow in a scratch folder, never in the source tree.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
source scripts/script_end.sh

# The usage is the comment block above.
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$self"; }
# Refuses a bad command line: the message, the usage and status 2.
refuse() {
  echo "fuzz.sh: $*" >&2
  usage >&2
  exit 2
}
# value <option> <argument count> <value>: the value an option takes, which must be there.
value() {
  [ "$2" -ge 2 ] || refuse "$1 needs a value"
  printf '%s' "$3"
}
# Ends a run that cannot go on: the message and status 1.
fail() {
  echo "fuzz.sh: $*" >&2
  exit 1
}
whole() {
  [[ $2 =~ ^[0-9]+$ ]] && [ ${#2} -le 9 ] || refuse "$1 takes a whole number of at most 9 digits, not '$2'"
}

seconds=20
jobs=4
targets=()
skipped=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$(value "$1" $# "${2-}") || exit 2; whole "$1" "$seconds"; shift 2 ;;
    --jobs)
      jobs=$(value "$1" $# "${2-}") || exit 2
      whole "$1" "$jobs"
      [ "$jobs" -ge 1 ] || refuse "--jobs takes at least 1"
      shift 2
      ;;
    --skip) skipped+=("$(value "$1" $# "${2-}")") || exit 2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) refuse "unknown option '$1'" ;;
    *) targets+=("$1"); shift ;;
  esac
done
# A leading zero must not make the number octal.
seconds=$((10#$seconds))
jobs=$((10#$jobs))

# The targets are the lines of fuzz/targets.txt, by their first word (the build makes one from
# each line): a misspelt name is refused before the build.
mapfile -t known < <(awk '!/^[ \t]*(#|$)/ { print $1 }' fuzz/targets.txt | LC_ALL=C sort)
[ ${#known[@]} -gt 0 ] || fail "no fuzz targets in fuzz/targets.txt"
for name in "${targets[@]}" "${skipped[@]}"; do
  [[ " ${known[*]} " == *" $name "* ]] || refuse "no fuzz target '$name'; the targets are: ${known[*]}"
done
if [ ${#targets[@]} -eq 0 ]; then
  for name in "${known[@]}"; do
    [[ " ${skipped[*]} " == *" $name "* ]] || targets+=("$name")
  done
fi

cmake --preset fuzz >/dev/null || fail "the fuzz configure failed (cmake --preset fuzz)"
cmake --build --preset fuzz -j "${KX_BUILD_JOBS:-$(nproc)}" || fail "the fuzz build failed (cmake --build --preset fuzz)"
bin=build/fuzz/fuzz
for name in "${targets[@]}"; do
  [ -x "$bin/fuzz-$name" ] || fail "the build made no $bin/fuzz-$name, a target of fuzz/targets.txt"
done

# The targets whose results depend on the local time zone, and the zones they also run under,
# with each zone's offset on 2024-07-01: a named zone the C library cannot find (no tzdata)
# silently reads as UTC, so the run checks that each one applies.
zone_targets=(datetime_text xml_textkey xml_widest)
zones=(Europe/Berlin America/New_York)
declare -A summer_offset=([Europe/Berlin]=+0200 [America/New_York]=-0400)
is_zone_target() { [[ " ${zone_targets[*]} " == *" $1 "* ]]; }

# One job per line: target, zone ("-" for the machine's) and burst seconds.
job_lines=()
zoned=0
for name in "${targets[@]}"; do
  if is_zone_target "$name"; then
    zoned=1
    runs=$((1 + ${#zones[@]}))
    share=$((seconds / runs))
    extra=$((seconds % runs))
    i=0
    for zone in - "${zones[@]}"; do
      job_lines+=("$name $zone $((share + (i < extra ? 1 : 0)))")
      i=$((i + 1))
    done
  else
    job_lines+=("$name - $seconds")
  fi
done
if [ "$zoned" -eq 1 ]; then
  for zone in "${zones[@]}"; do
    got=$(TZ="$zone" date -d 2024-07-01 +%z)
    if [ "$got" != "${summer_offset[$zone]}" ]; then
      echo "the zone $zone does not apply (TZ=$zone date -d 2024-07-01 +%z gives $got, not" \
        "${summer_offset[$zone]}): install tzdata (scripts/install-deps.sh)" >&2
      exit 1
    fi
  done
fi

limits=(-rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Symbolised stack traces in the reports.
for s in /usr/lib/llvm-16/bin/llvm-symbolizer /usr/bin/llvm-symbolizer; do
  if [ -x "$s" ]; then export ASAN_SYMBOLIZER_PATH="$s"; break; fi
done
# The targets carry a mark of the run's own, under the mark of whoever started the run so that it
# finds them too: however the run ends, they are stopped before their folder goes, so that none
# runs on or writes in a removed folder.
run_mark=${CACHEBENCH_TEST_MARK:+$CACHEBENCH_TEST_MARK-}fuzz-$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
work=
end_fuzz() {
  hold_signals
  stop_marked "$run_mark"
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
on_end end_fuzz
make_scratch || exit 1

# Prints the report of the fault from a libFuzzer log: what broke and where.
show_report() {
  grep -m1 -A40 -E 'fuzz check failed|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|terminate called' "$1" ||
    tail -n 40 "$1"
}

# Prints the reproducer libFuzzer left in aDir, as a path and as hex.
show_reproducers() {
  local dir="$1" f
  for f in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
    [ -e "$f" ] || continue
    echo "reproducer: $f ($(stat -c %s "$f") bytes)"
    od -A d -t x1 -v "$f" | head -n 40
  done
}

# run_target <name> <zone> <seconds>: replays the seeds and reproducers, then bursts, under the
# zone given (TZ), or the machine's for "-".
run_target() {
  local name="$1" zone="$2" secs="$3" out="$work/$1" label="$1"
  if [ "$zone" != - ]; then
    export TZ="$zone"
    out="$work/$name@${zone//\//_}"
    label="$name (TZ=$zone)"
  fi
  mkdir -p "$out/corpus" "$out/artifacts"
  local inputs=("$bin/seeds/$name")
  [ -d "fuzz/seeds/$name" ] && inputs+=("fuzz/seeds/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  if ! "$bin/fuzz-$name" "${limits[@]}" -artifact_prefix="$out/artifacts/" -runs=0 "${inputs[@]}" \
      >"$out/replay.log" 2>&1; then
    echo "FAILED $label: a seed or regression input breaks it"
    show_report "$out/replay.log"
    show_reproducers "$out/artifacts"
    return 1
  fi
  if [ "$secs" -gt 0 ]; then
    if ! "$bin/fuzz-$name" "${limits[@]}" -artifact_prefix="$out/artifacts/" -max_total_time="$secs" \
        -print_final_stats=1 "$out/corpus" "${inputs[@]}" >"$out/burst.log" 2>&1; then
      echo "FAILED $label: the burst found an input that breaks it"
      show_report "$out/burst.log"
      show_reproducers "$out/artifacts"
      return 1
    fi
  fi
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/burst.log" 2>/dev/null | grep -o '[0-9]*$' || true)
  echo "ok $label${execs:+ ($execs execs)}"
}
export -f run_target show_reproducers show_report
export bin work
export limits_text="${limits[*]}"

# xargs gives 123 when any invocation failed.
status=0
# In the background, so that a signal is handled at once, not once the targets have ended.
printf '%s\n' "${job_lines[@]}" |
  CACHEBENCH_TEST_MARK=$run_mark xargs -P "$jobs" -L 1 bash -c 'limits=($limits_text); run_target "$1" "$2" "$3"' _ &
wait $! || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzzing found faults" >&2
  exit 1
fi
