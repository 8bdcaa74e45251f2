#!/usr/bin/env bash
# Starts the local demo site (the DedeCMS test backend on 127.0.0.1:8088, or QV_DEMO_PORT) and opens
# the Quillvane window pointed at it. `make run` builds everything first.
# The demo window keeps its fields in build/demo-settings.ini, never in the user's own settings.
#
# Demo account: admin; password: $QV_DEMO_PASSWORD, or "quillvane-demo" when it is not set.
# The site keeps everything in memory and stops when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/default/src/app/quillvane
if [ ! -x "$program" ]; then
  echo "$program is not built yet; run: make build" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Run it from a desktop session, or over ssh -X." >&2
  exit 1
fi

port="${QV_DEMO_PORT:-8088}"
password="${QV_DEMO_PASSWORD:-quillvane-demo}"
log="$(mktemp -t quillvane-demo-site.XXXXXX)"
QV_DEMO_PASSWORD="$password" python3 tools/dedecms_site.py --port "$port" >"$log" 2>&1 &
site=$!
trap 'kill "$site" 2>/dev/null || true; wait "$site" 2>/dev/null || true; rm -f "$log"' EXIT

for _ in $(seq 1 100); do
  grep -q '^listening' "$log" 2>/dev/null && break
  if ! kill -0 "$site" 2>/dev/null; then
    echo "The demo site did not start (is port $port taken? set QV_DEMO_PORT):" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.05
done

echo "Demo site: http://127.0.0.1:$port/dede/  account admin  password $password"
echo "Sample articles to import: $(pwd)/examples/articles"
"$program" --settings "$(pwd)/build/demo-settings.ini" --address "http://127.0.0.1:$port"
