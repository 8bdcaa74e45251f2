#!/usr/bin/env bash
# Builds the Debian package from a configured build folder with CPack and moves it into OUT_DIR
# (default: the build folder) only once it is complete, so a failed or interrupted run never
# leaves a partial .deb behind. Prints the package's path on standard output.
# Usage: packaging/make-deb.sh BUILD_DIR [OUT_DIR]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [OUT_DIR]}
out=${2:-$build}
if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "$build is not a configured build folder (it has no CPackConfig.cmake)" >&2
  exit 2
fi

# Everything the install rules pick up must be current; a no-op when the build is.
cmake --build "$build" -j "${JOBS:-$(nproc)}" >&2

mkdir -p "$out"
stage=$(mktemp -d "$out/.deb-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$stage" >&2

shopt -s nullglob
debs=("$stage"/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "cpack made ${#debs[@]} .deb files in $stage, expected one" >&2
  exit 1
fi
name=$(basename "${debs[0]}")
# Same file system as the stage: the rename puts the whole file in place at once.
mv -f "${debs[0]}" "$out/$name"
echo "$out/$name"
