#!/usr/bin/env bash
# The Windows window under Wine and Xvfb, end to end against the test site (run natively on
# 127.0.0.1): imports a folder whose name is Chinese and has a space, logs in, publishes into a
# category, and checks the marks the window shows and the articles the site stored, for the
# UTF-8 and the GBK edition. The UTF-8 run's window is saved as a picture.
# Usage: scripts/windows-window-smoke.sh [build/windows] [picture.png]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/windows}" && pwd)
PICTURE=${2:-$BUILD/windows-window.png}
snapshot=$BUILD/src/app/quillvane_snapshot.exe
runner=$BUILD/wine-run.sh
[ -x "$runner" ] && [ -f "$snapshot" ] || { echo "build the window first: make windows" >&2; exit 1; }

work=$(mktemp -d -t quillvane-wine-smoke.XXXXXX)
site_pid=""
# Wine's server and desktop outlive a program by a few seconds and stay tied to the X display
# they started on: a run on a new display must not find them.
# Wine shows the Unix root as drive Z: (no winepath here: it would start Wine off the display).
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
stop_wine() { WINEPREFIX="$BUILD/wine-prefix" wineserver -k 2>/dev/null || true; }
cleanup() {
  stop_wine
  if [ -n "$site_pid" ]; then kill "$site_pid" 2>/dev/null || true; wait "$site_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

folder="$work/投稿 文章"
mkdir -p "$folder"
count=0
for f in "$ROOT"/examples/articles/*.txt; do
  cp "$f" "$folder/"
  count=$((count + 1))
  [ $count -eq 3 ] && break
done

start_site() {  # start_site <charset>: sets site_pid and port
  local log=$work/site-$1.log
  QV_DEMO_PASSWORD=smoke-pass timeout 300 /usr/bin/python3 -B "$ROOT/tools/dedecms_site.py" \
    --port 0 --charset "$1" > "$log" 2>&1 &
  site_pid=$!
  for _ in $(seq 1 200); do
    port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && return 0
    kill -0 "$site_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the test site did not start:" >&2
  cat "$log" >&2
  exit 1
}

stop_site() {
  kill "$site_pid" 2>/dev/null || true
  wait "$site_pid" 2>/dev/null || true
  site_pid=""
}

run_edition() {  # run_edition <charset> <picture>
  stop_wine
  start_site "$1"
  local out=$work/marks-$1.txt
  timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" "$runner" "$snapshot" "$(windows_path "$2")" \
    "$(windows_path "$folder")" smoke-pass 1 --settings "$(windows_path "$work/settings-$1.ini")" \
    --address "http://127.0.0.1:$port" > "$out" 2> "$work/wine-$1.log" || {
      echo "the window under Wine failed ($1):" >&2
      tail -n 30 "$work/wine-$1.log" >&2
      exit 1
    }
  stop_wine
  tr -d '\r' < "$out" > "$out.unix"
  local accepted stored
  accepted=$(grep -c '^√ ' "$out.unix" || true)
  stored=$(curl -s "http://127.0.0.1:$port/_test/articles" | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
  stop_site
  echo "$1: window marks:"
  sed 's/^/  /' "$out.unix"
  if [ "$accepted" -ne "$count" ] || [ "$stored" -ne "$count" ]; then
    echo "FAILED ($1): $count articles, $accepted marked √, $stored stored by the site" >&2
    exit 1
  fi
  echo "$1: $count articles, all marked √ and stored once"
}

run_edition utf-8 "$PICTURE"
run_edition gbk "$work/gbk.png"
echo "picture: $PICTURE"
