#!/bin/sh
# quillvane's command line, run as a user would. Qt is pointed at a platform that cannot load and
# there is no display, so the program fails whenever it starts Qt: --help, --version and usage
# errors must answer before that; --settings and --address must start the window as always
# (here: fail in Qt).
# Usage: command_line_test.sh PROGRAM VERSION
set -u
program=$1
version=$2
export QT_QPA_PLATFORM=qv-no-such-platform
unset DISPLAY WAYLAND_DISPLAY
# shellcheck disable=SC3045  # dash and bash both have it
ulimit -c 0  # the cases that start Qt end in abort()
err=$(mktemp)
trap 'rm -f "$err"' EXIT

for args in "--help" "-h"; do
  # shellcheck disable=SC2086
  out=$("$program" $args 2>"$err" </dev/null); status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: '$args' exited with status $status"; exit 1; }
  case "$out" in
    "用法：quillvane [选项]"*"--settings FILE"*"--address URL"*) ;;
    *) echo "FAIL: '$args' printed '$out'"; exit 1 ;;
  esac
  [ ! -s "$err" ] || { echo "FAIL: '$args' wrote to stderr: $(cat "$err")"; exit 1; }
done

for args in "--version" "-v" "--address http://x.example --version"; do
  # shellcheck disable=SC2086
  out=$("$program" $args 2>"$err" </dev/null); status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: '$args' exited with status $status"; exit 1; }
  [ "$out" = "quillvane $version" ] || { echo "FAIL: '$args' printed '$out'"; exit 1; }
done
if "$program" --version >/dev/full 2>/dev/null; then
  echo "FAIL: '--version' into a full device exited 0"
  exit 1
fi

for args in "--bogus" "-x" "--Version" "--version=1" "stray" "--version extra" "--settings"; do
  # shellcheck disable=SC2086
  out=$("$program" $args 2>"$err" </dev/null); status=$?
  [ "$status" -eq 64 ] || { echo "FAIL: '$args' exited with status $status, expected 64"; exit 1; }
  [ -z "$out" ] || { echo "FAIL: '$args' wrote to stdout: $out"; exit 1; }
  grep -q "用法：quillvane" "$err" || { echo "FAIL: '$args' gave no usage: $(cat "$err")"; exit 1; }
done

for args in "" "--settings /nonexistent/q.ini" "--address http://127.0.0.1:1"; do
  # shellcheck disable=SC2086
  out=$("$program" $args 2>&1 </dev/null); status=$?
  case "$out" in
    *"platform plugin"*) ;;
    *) echo "FAIL: '$args' did not start Qt (status $status): $out"; exit 1 ;;
  esac
  [ "$status" -ne 0 ] || { echo "FAIL: '$args' exited 0 with no Qt platform"; exit 1; }
done
echo "quillvane command line: ok"
