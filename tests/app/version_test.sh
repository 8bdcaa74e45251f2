#!/bin/sh
# quillvane --version, run as a user would. Qt is pointed at a platform that cannot load, so the
# program fails whenever it starts Qt: "--version" alone must answer before that, and any other
# arguments must start the window as always (here: fail in Qt, never print the version).
# Usage: version_test.sh PROGRAM VERSION
set -u
program=$1
version=$2
export QT_QPA_PLATFORM=qv-no-such-platform
unset DISPLAY WAYLAND_DISPLAY
# shellcheck disable=SC3045  # dash and bash both have it
ulimit -c 0  # the cases that start Qt end in abort()

if ! out=$("$program" --version); then
  echo "FAIL: '--version' exited with status $?"
  exit 1
fi
if [ "$out" != "quillvane $version" ]; then
  echo "FAIL: '--version' printed '$out', expected 'quillvane $version'"
  exit 1
fi
if "$program" --version >/dev/full 2>/dev/null; then
  echo "FAIL: '--version' into a full device exited 0"
  exit 1
fi

for args in "--version extra" "extra --version" "--version --version" "-version" "--Version" \
            "--version=1"; do
  # shellcheck disable=SC2086 # each case is a word list
  out=$("$program" $args 2>&1 </dev/null)
  status=$?
  case "$out" in
    *"quillvane $version"*) echo "FAIL: '$args' printed the version"; exit 1 ;;
  esac
  case "$out" in
    *"platform plugin"*) ;;
    *) echo "FAIL: '$args' did not start Qt (status $status): $out"; exit 1 ;;
  esac
  if [ "$status" -eq 0 ]; then
    echo "FAIL: '$args' exited 0 with no Qt platform"
    exit 1
  fi
done
echo "quillvane --version: ok"
