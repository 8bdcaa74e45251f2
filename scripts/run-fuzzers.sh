#!/usr/bin/env bash
# Runs each libFuzzer target of build-fuzz for SECONDS with inputs of at most MAX_LEN bytes, each on
# its own corpus folder under build-fuzz/corpus (kept between runs), and prints one line per target
# with the inputs run and their rate. Fails on the first target that finds a fault.
# Usage: scripts/run-fuzzers.sh SECONDS MAX_LEN TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=$1 max_len=$2
shift 2
for target in "$@"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  log=build-fuzz/$target.log
  if ! build-fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len="$max_len" \
       -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz: $target found a fault (build-fuzz/$target.log)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target ${runs:-?} inputs in ${seconds} s ($(( ${runs:-0} / seconds ))/s)"
done
