#!/usr/bin/env bash
# Runs every benchmark of the default build, one after the other (each prints its own ratios
# against a baseline measured in the same run). `make bench` builds them first.
set -uo pipefail
cd "$(dirname "$0")/.."
b=build/default/bench
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
status=0
run() {
  echo "== $*"
  "$@" || status=1
  echo
}
run "$b/text/text_bench"
run "$b/workers/worker_pool_bench"
run "$b/web/web_exchange_bench" 5000 3
run "$b/web/web_exchange_bench" 5000 3 --shared-cache
run "$b/import/import_bench"
[ -x "$b/import/window_import_bench" ] && run "$b/import/window_import_bench"
[ -x "$b/app/list_marks_bench" ] && run "$b/app/list_marks_bench"
[ -x "$b/app/window_sessions_bench" ] && run "$b/app/window_sessions_bench"
run "$b/backend/backend_run_bench"
run "$b/backend/backend_memory_bench"
run "$b/backend/page_readers_bench"
run "$b/cli/cli_bench"
exit $status
