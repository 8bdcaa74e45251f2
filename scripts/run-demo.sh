#!/usr/bin/env bash
# Opens the Quillvane window from the default build (make run builds it first).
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
exec "$program"
