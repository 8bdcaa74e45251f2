#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Usage: scripts/install-deps.sh [build|package|test|bench]   (each set includes the ones before it)
#        scripts/install-deps.sh windows   (build and test sets, and the Windows cross-build's tools)
set -euo pipefail

build_pkgs=(cmake ninja-build g++ make pkg-config qt6-base-dev libcurl4-openssl-dev
            libpcre2-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-wqy-microhei
            python3 python3-pil ca-certificates libcli11-dev nlohmann-json3-dev
            libssl-dev libmd4c-dev libmd4c-html0-dev libyaml-cpp-dev libtomlplusplus-dev
            libstb-dev qt6-translations-l10n)
package_pkgs=(dpkg-dev lintian appstream desktop-file-utils man-db)
test_pkgs=(xvfb xauth nginx-light tinyproxy openssl curl clang libclang-rt-14-dev libxml2-dev)
bench_pkgs=(wrk python3-requests)
# The mingw-w64 cross compiler (posix threads), Wine to run what it builds, NSIS for the
# installer, and dpkg-dev for apt-get source (the libraries are built from Debian's sources).
windows_pkgs=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nsis dpkg-dev)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  build) ;;
  package) want+=("${package_pkgs[@]}") ;;
  test) want+=("${package_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) want+=("${package_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  windows) want+=("${package_pkgs[@]}" "${test_pkgs[@]}" "${windows_pkgs[@]}") ;;
  *) echo "usage: $0 [build|package|test|bench|windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Run as root:" >&2
  echo "  $line" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
