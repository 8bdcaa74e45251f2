#!/usr/bin/env bash
# Runs each libFuzzer target of build-fuzz for SECONDS with inputs of at most MAX_LEN bytes, each on
# its own corpus folder under build-fuzz/corpus (kept between runs), and prints one line per target
# with the inputs run and their rate. Fails on the first target that finds a fault.
# The readers of the site's pages start from the captured answers under tests/tools/fixtures that
# fit in MAX_LEN. With --big the corpora are under build-fuzz/corpus-big and take every captured
# answer, however large (the add-article and edit pages are about 30 KB): give MAX_LEN to match.
# FUZZ_RUNS=N ends each target after N inputs instead (SECONDS 0: no time limit).
# Usage: scripts/run-fuzzers.sh [--big] SECONDS MAX_LEN TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
corpora=build-fuzz/corpus
if [ "${1:-}" = --big ]; then
  corpora=build-fuzz/corpus-big
  shift
fi
seconds=$1 max_len=$2
shift 2
fixtures=tests/tools/fixtures

# The captured answers a target starts from.
seeds() {
  case $1 in
    answer_fuzz) ls "$fixtures"/dedecms/*.http "$fixtures"/dedecms-gbk/*.http ;;
    task_fuzz) ls "$fixtures"/*/*save*.http "$fixtures"/*/*task-do*.http "$fixtures"/*/*/*save*.http \
                  "$fixtures"/*/*/*task-do*.http ;;
    list_fuzz) ls "$fixtures"/*/*makehtml-list*.http "$fixtures"/*/*makeparenttype*.http \
                  "$fixtures"/*/*/*makehtml-list*.http ;;
    home_fuzz) ls "$fixtures"/*/*homepage*.http "$fixtures"/*/*/*homepage*.http ;;
    edit_form_fuzz) ls "$fixtures"/*/*edit-form*.http "$fixtures"/*/*editArchives*.http \
                       "$fixtures"/*/*/*edit-form*.http ;;
    upload_fuzz) ls "$fixtures"/*/*upload*.http "$fixtures"/*/*/*upload*.http \
                    "$fixtures"/*/*/*image-dialog*.http ;;
  esac 2>/dev/null || true
}

# The body of a captured answer: what follows the last response head.
body() {
  python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.find(b'\nHTTP/') + 1
while True:
    end = data.find(b'\r\n\r\n', at)
    if end < 0:
        sys.stdout.buffer.write(b'')
        break
    at = end + 4
    if not data.startswith(b'HTTP/', at):
        sys.stdout.buffer.write(data[at:])
        break
EOF
}

for target in "$@"; do
  corpus=$corpora/$target
  mkdir -p "$corpus"
  for fixture in $(seeds "$target"); do
    seed=$corpus/seed-$(basename "$(dirname "$fixture")")-$(basename "$fixture" .http)
    [ -e "$seed" ] && continue
    body "$fixture" >"$seed.tmp"
    if [ -s "$seed.tmp" ] && [ "$(stat -c %s "$seed.tmp")" -le "$max_len" ]; then
      mv "$seed.tmp" "$seed"
    else
      rm -f "$seed.tmp"
    fi
  done
  log=build-fuzz/$target.log
  limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit+=(-runs="$FUZZ_RUNS")
  start=$(date +%s)
  status=0
  # The CPU time too: on a loaded machine the rate per second of CPU says what the code costs.
  cpu=$( { TIMEFORMAT='%U %S'; time build-fuzz/fuzz/"$target" "${limit[@]}" -max_len="$max_len" \
           -print_final_stats=1 -artifact_prefix=build-fuzz/"$target"- "$corpus" >"$log" 2>&1; } 2>&1 ) ||
    status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzz: $target found a fault (build-fuzz/$target.log)" >&2
    exit 1
  fi
  took=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target ${runs:-?} inputs in ${took} s ($(( ${runs:-0} / (took > 0 ? took : 1) ))/s," \
       "$(echo "$cpu" | awk -v n="${runs:-0}" '{ c = $1 + $2; printf "%d", (c > 0 ? n / c : 0) }')/s of CPU)," \
       "corpus $(find "$corpus" -type f | wc -l) inputs"
done
