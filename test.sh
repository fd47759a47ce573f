#!/usr/bin/env bash
# Builds everything and runs every test: the default build with all tests (the dbserver ones
# start a Firebird server of the run's own), then ASan+UBSan over every label (leak checks
# wherever the Firebird client library is not loaded), then TSan over the threads tests, then
# the fuzz targets.
set -euo pipefail
usage="usage: ./test.sh (no options): builds everything and runs every test stage"
if [ $# -gt 0 ]; then
  case $1 in -h | --help) echo "$usage"; exit 0 ;; esac
  printf "test.sh: unknown option '%s'\n%s\n" "$1" "$usage" >&2
  exit 2
fi
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs
export CTEST_OUTPUT_ON_FAILURE=1

# Each stage prints its own time, so a slow one shows in the log.
stage_start=$SECONDS
stage() {
  if [ -n "${stage_name:-}" ]; then echo "-- $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name="$1"
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "default build: all tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

stage "ASan+UBSan: unit, net, threads, gui, db and dbserver tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
source scripts/sanitizer_options.sh
suppressions=$PWD/scripts/lsan.supp
if ! value=$(sanitizer_path "$suppressions" 2>/dev/null); then
  # A clone whose path holds both quotes: the list is read from a copy elsewhere.
  copy=$(mktemp --suffix=.supp)
  trap 'rm -f "$copy"' EXIT
  cp "$suppressions" "$copy"
  value=$(sanitizer_path "$copy")
fi
export LSAN_OPTIONS="suppressions=$value"
ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -j "$jobs" -L '^(unit|net|threads|gui)$'
# LeakSanitizer crashes with the Firebird client library loaded.
ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -j "$jobs" -L '^db$' --no-tests=ignore
ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -j "$jobs" -L '^dbserver$' --no-tests=ignore

stage "TSan: threads tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# TSan of this compiler cannot map its shadow under high-entropy ASLR.
setarch "$(uname -m)" -R ctest --preset tsan -j "$jobs" -L '^threads$' --no-tests=ignore

stage "fuzz: every loader over its seeds and regression inputs, then a short burst each"
./scripts/fuzz.sh --seconds 20 --jobs 4
stage ""
echo "-- all stages: $SECONDS s"
