#!/usr/bin/env bash
# Builds the Windows x86-64 libraries Quillvane links against from Debian's own source packages
# (the versions the Linux build uses), with Debian's mingw-w64 cross compiler, into a cache outside
# the build tree. Nothing is downloaded but those source packages.
#
#   scripts/build-windows-deps.sh              build what is missing (the libraries named, or all)
#   scripts/build-windows-deps.sh --check      exit 0 when every library is in the cache
#   scripts/build-windows-deps.sh --prefixes   print the install folders, ';'-separated, for CMake
#
# Each library goes to a folder of its own, named after its source version and a hash of its
# recipe and the compiler's version: a changed recipe rebuilds that library
# only, and a cached one is used as it is. QV_WINDOWS_DEPS sets the cache folder (default:
# $XDG_CACHE_HOME/quillvane/windows-deps, or ~/.cache/quillvane/windows-deps).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${QV_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/quillvane/windows-deps}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
TRIPLE=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
LIBS=(zlib pcre2 curl md4c yaml_cpp tomlplusplus stb cli11 nlohmann_json googletest qt)

# Each library: the source package, and the installed binary package whose source version it is.
source_package() {
  case $1 in
    zlib) echo "zlib libz-mingw-w64-dev" ;;
    pcre2) echo "pcre2 libpcre2-dev" ;;
    curl) echo "curl libcurl4-openssl-dev" ;;
    md4c) echo "md4c libmd4c-dev" ;;
    yaml_cpp) echo "yaml-cpp libyaml-cpp-dev" ;;
    tomlplusplus) echo "tomlplusplus libtomlplusplus-dev" ;;
    stb) echo "stb libstb-dev" ;;
    cli11) echo "cli11 libcli11-dev" ;;
    nlohmann_json) echo "nlohmann-json3 nlohmann-json3-dev" ;;
    googletest) echo "googletest googletest" ;;
    qt) echo "qt6-base qt6-base-dev" ;;
  esac
}

source_version() {
  local bin=${1#* }
  local v
  v=$(dpkg-query -W -f '${source:Version}' "$bin" 2>/dev/null || true)
  if [ -z "$v" ]; then
    v=$(apt-cache policy "$bin" 2>/dev/null | sed -n 's/^ *Candidate: //p' | sed 's/+b[0-9]*$//')
  fi
  [ -n "$v" ] && [ "$v" != "(none)" ] || { echo "cannot tell the version of $bin" >&2; return 1; }
  echo "$v"
}

# --- recipes: each builds one library into "$prefix" from the unpacked source in "$src" ---------

cmake_cross() {  # cmake_cross <source dir> <build dir> <prefix> [cmake args...]
  local s=$1 b=$2 p=$3
  shift 3
  cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$p" -DQV_WINDOWS_PREFIXES="$PREFIXES_SO_FAR" "$@"
  cmake --build "$b" -j "$JOBS"
  cmake --install "$b"
}

# zlib comes prebuilt for mingw (libz-mingw-w64-dev); only the static library is copied, so
# that nothing links against the zlib1.dll Debian ships beside it.
build_zlib() {
  mkdir -p "$prefix/lib" "$prefix/include"
  cp /usr/$TRIPLE/lib/libz.a "$prefix/lib/"
  cp /usr/$TRIPLE/include/zlib.h /usr/$TRIPLE/include/zconf.h "$prefix/include/"
}

build_pcre2() {
  cmake_cross "$src" "$work/build" "$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF \
    -DPCRE2_SUPPORT_LIBEDIT=OFF
  # The .pc file leaves out the define a static link needs (else the headers ask for __imp_ names).
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DPCRE2_STATIC/' "$prefix/lib/pkgconfig/libpcre2-8.pc"
}

# Schannel for TLS (the Windows certificate store), no OpenSSL; the CA file of the build host is
# not baked in.
build_curl() {
  cmake_cross "$src" "$work/build" "$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ZLIB=ON \
    -DZLIB_INCLUDE_DIR="$(lib_prefix zlib)/include" -DZLIB_LIBRARY="$(lib_prefix zlib)/lib/libz.a"
}

build_md4c() {
  cmake_cross "$src" "$work/build" "$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_MD2HTML_EXECUTABLE=OFF
}

build_yaml_cpp() {
  cmake_cross "$src" "$work/build" "$prefix" -DBUILD_SHARED_LIBS=OFF -DYAML_BUILD_SHARED_LIBS=OFF \
    -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF
}

# Headers only, the same for every platform: taken as they are from the installed Debian package
# of that version (libtomlplusplus-dev), with a CMake package file the project can find.
build_tomlplusplus() {
  mkdir -p "$prefix/include" "$prefix/lib/cmake/tomlplusplus"
  cp -r /usr/include/toml++ "$prefix/include/"
  cat > "$prefix/lib/cmake/tomlplusplus/tomlplusplusConfig.cmake" <<'PKG'
if(NOT TARGET tomlplusplus::tomlplusplus)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
PKG
}

# stb_image, headers only, from the installed Debian package as toml++ (the window's JPEG reader).
build_stb() {
  mkdir -p "$prefix/include"
  cp -r /usr/include/stb "$prefix/include/"
}

build_cli11() {
  cmake_cross "$src" "$work/build" "$prefix" -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF \
    -DCLI11_BUILD_DOCS=OFF -DCLI11_PRECOMPILED=OFF
}

build_nlohmann_json() {
  cmake_cross "$src" "$work/build" "$prefix" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_googletest() {
  cmake_cross "$src" "$work/build" "$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
    -Dgtest_disable_pthreads=OFF
}

# Qt Core, Gui, Widgets and Test, shared, with what Quillvane does not use turned off. The host's
# Qt of the same version provides moc, rcc and uic. DirectWrite 3 is off: with Direct2D off its
# font database is not built, yet the platform plugin would still ask for it.
build_qt() {
  cmake_cross "$src" "$work/build" "$prefix" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no \
    -DFEATURE_opengl=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF -DFEATURE_jpeg=OFF \
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_testlib=ON
}

# --------------------------------------------------------------------------------------------

compiler_version() { "$TRIPLE-g++-posix" -dumpfullversion 2>/dev/null || echo none; }

recipe_hash() {
  { declare -f "build_$1"; declare -f cmake_cross; compiler_version; } |
    sha256sum | cut -c1-12
}

# The version whose source was built: the installed one, unless its source could not be fetched
# (a security update the mirror does not carry) and another revision of the same upstream
# release was built instead; that choice is recorded in the cache.
built_version() {
  local pkg ver
  pkg=$(source_package "$1")
  ver=$(source_version "$pkg")
  if [ -f "$CACHE/versions/$1-$ver" ]; then cat "$CACHE/versions/$1-$ver"; else echo "$ver"; fi
}

lib_prefix() {
  local ver
  ver=$(built_version "$1")
  echo "$CACHE/$1-${ver//[:~]/_}-$(recipe_hash "$1")"
}

fetch_source() {  # fetch_source <lib> <source package> <installed version>: prints the version fetched
  local lib=$1 srcpkg=$2 ver=$3 alt
  if (cd "$work" && apt-get source -qq --only-source "$srcpkg=$ver" >&2); then echo "$ver"; return; fi
  for alt in $(apt-cache showsrc "$srcpkg" | sed -n 's/^Version: //p' | sort -rV); do
    [ "$alt" != "$ver" ] && [ "${alt%-*}" = "${ver%-*}" ] || continue
    rm -rf "${work:?}"/*
    if (cd "$work" && apt-get source -qq --only-source "$srcpkg=$alt" >&2); then
      echo "warning: the source of $srcpkg $ver cannot be fetched; building $alt instead" >&2
      mkdir -p "$CACHE/versions"
      echo "$alt" > "$CACHE/versions/$lib-$ver"
      echo "$alt"
      return
    fi
  done
  # Last resort, for a mirror that lost the Debian part of a source package: the upstream
  # tarball of that very version, checked against the archive's own SHA-256.
  rm -rf "${work:?}"/*
  local line url file sum
  line=$(apt-get source --print-uris -qq --only-source "$srcpkg=$ver" | grep "\.orig\.tar\." | head -n1)
  if [ -n "$line" ]; then
    url=$(echo "$line" | cut -d"'" -f2)
    file=$(echo "$line" | awk '{print $2}')
    sum=$(echo "$line" | sed -n 's/.*SHA256:\([0-9a-f]*\).*/\1/p')
    if [ -n "$sum" ] && curl -fsSL -o "$work/$file" "$url" &&
       (cd "$work" && echo "$sum  $file" | sha256sum -c --quiet -); then
      tar -xf "$work/$file" -C "$work"
      rm -f "$work/$file"
      echo "warning: the Debian part of $srcpkg $ver cannot be fetched; building its upstream tarball" >&2
      echo "$ver"
      return
    fi
  fi
  echo "cannot fetch the source of $srcpkg $ver" >&2
  return 1
}

cached() { [ -f "$(lib_prefix "$1")/.complete" ]; }

# apt-get source needs a deb-src line for the archive the machine already uses.
ensure_deb_src() {
  if apt-get source --print-uris -qq pcre2 >/dev/null 2>&1; then return; fi
  [ "$(id -u)" = 0 ] || { echo "need root to add a deb-src line for apt-get source" >&2; exit 1; }
  local list=/etc/apt/sources.list.d/quillvane-deb-src.sources
  : > "$list.tmp"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$list" ] && continue
    grep -q '^URIs: .*debian' "$f" || continue
    sed 's/^Types: deb$/Types: deb-src/' "$f" >> "$list.tmp"
    echo >> "$list.tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list > "${list%.sources}.list"
  fi
  if [ -s "$list.tmp" ]; then mv "$list.tmp" "$list"; else rm -f "$list.tmp"; fi
  apt-get update -qq
}

build_one() {
  local lib=$1 pkg srcpkg ver
  pkg=$(source_package "$lib")
  srcpkg=${pkg%% *}
  ver=$(source_version "$pkg")
  work=$CACHE/work/$lib
  rm -rf "$work"
  mkdir -p "$work"
  local started=$SECONDS
  if [ "$lib" != zlib ] && [ "$lib" != tomlplusplus ] && [ "$lib" != stb ]; then  # installed packages
    ensure_deb_src
    ver=$(fetch_source "$lib" "$srcpkg" "$ver")
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
  fi
  prefix=$(lib_prefix "$lib")
  rm -rf "$prefix"
  echo "== $lib: $srcpkg $ver -> $prefix"
  "build_$lib"
  touch "$prefix/.complete"
  rm -rf "$work"
  echo "== $lib built in $((SECONDS - started)) s"
}

PREFIXES_SO_FAR=""
mode=build
wanted=()
for a in "$@"; do
  case $a in
    --check) mode=check ;;
    --prefixes) mode=prefixes ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) wanted+=("$a") ;;
  esac
done
[ ${#wanted[@]} -gt 0 ] || wanted=("${LIBS[@]}")

case $mode in
  check)
    for lib in "${LIBS[@]}"; do
      cached "$lib" || { echo "not in the cache: $lib ($(lib_prefix "$lib"))" >&2; exit 1; }
    done
    exit 0 ;;
  prefixes)
    out=""
    for lib in "${LIBS[@]}"; do out+="${out:+;}$(lib_prefix "$lib")"; done
    echo "$out"
    exit 0 ;;
esac

mkdir -p "$CACHE"
for lib in "${LIBS[@]}"; do
  for w in "${wanted[@]}"; do
    if [ "$w" = "$lib" ]; then
      if cached "$lib"; then echo "== $lib: cached in $(lib_prefix "$lib")"; else build_one "$lib"; fi
    fi
  done
  PREFIXES_SO_FAR+="${PREFIXES_SO_FAR:+;}$(lib_prefix "$lib")"
done
