#!/usr/bin/env bash
# Packs a Windows build (the `windows` preset) into
#   <build>/quillvane-<version>-win64.zip        the programs, the Qt and runtime DLLs they load,
#                                                Qt's Chinese translation, README and the licences
#                                                of what is bundled
#   <build>/quillvane-<version>-setup.exe        the same, as an NSIS installer
# Usage: scripts/make-windows-package.sh [build/windows]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/windows}" && pwd)
TRIPLE=x86_64-w64-mingw32

version=$(sed -n 's/^#define QV_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/version.h")
[ -n "$version" ] || { echo "no version in $BUILD/generated/version.h" >&2; exit 1; }
prefixes=$(sed -n 's/^QV_WINDOWS_PREFIXES:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
qt=""
IFS=';' read -r -a dirs <<< "$prefixes"
for d in "${dirs[@]}"; do [ -f "$d/bin/Qt6Core.dll" ] && qt=$d; done
[ -n "$qt" ] || { echo "no Qt for Windows among QV_WINDOWS_PREFIXES of $BUILD" >&2; exit 1; }

name=quillvane-$version-win64
stage=$BUILD/package/$name
rm -rf "$BUILD/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/licences"

cmake --install "$BUILD" --prefix "$stage" >/dev/null
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt/bin/$dll.dll" "$stage/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
if [ -f "$qt/plugins/styles/qwindowsvistastyle.dll" ]; then
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
else
  rmdir "$stage/styles"
fi
# Qt's own Chinese texts (dialogs, message-box buttons). The Windows Qt is built from qtbase alone,
# which has no translations; a .qm file is the same on every system, so Debian's is carried.
qm=/usr/share/qt6/translations/qtbase_zh_CN.qm
[ -f "$qm" ] || { echo "no $qm (scripts/install-deps.sh installs qt6-translations-l10n)" >&2; exit 1; }
mkdir -p "$stage/translations"
cp "$qm" "$stage/translations/"
# The compiler's runtime, which the Qt DLLs load as well.
gcc_dir=$(dirname "$("$TRIPLE-g++-posix" -print-libgcc-file-name)")
cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" "/usr/$TRIPLE/lib/libwinpthread-1.dll" "$stage/"
find "$stage" -name '*.exe' -o -name '*.dll' | while read -r f; do "$TRIPLE-strip" --strip-unneeded "$f"; done

cp "$ROOT/packaging/windows/quillvane.ico" "$stage/"
sed 's/$/\r/' "$ROOT/README.md" > "$stage/README.md"
# Debian's copyright files of the very sources that were built, one per bundled component.
licence() {  # licence <name> <Debian package whose copyright file it is>
  if [ -f "/usr/share/doc/$2/copyright" ]; then
    sed 's/$/\r/' "/usr/share/doc/$2/copyright" > "$stage/licences/$1.txt"
  else
    echo "no copyright file of $2 (is it installed?)" >&2
    exit 1
  fi
}
sed 's/$/\r/' "$ROOT/packaging/copyright" > "$stage/licences/quillvane.txt"
licence qt libqt6core6
licence qt-translations qt6-translations-l10n
licence curl libcurl4
licence pcre2 libpcre2-8-0
licence zlib libz-mingw-w64
licence md4c libmd4c0
licence yaml-cpp libyaml-cpp0.7
licence stb libstb-dev
licence tomlplusplus libtomlplusplus-dev
licence cli11 libcli11-dev
licence nlohmann-json nlohmann-json3-dev
licence mingw-w64-runtime mingw-w64-common
licence gcc-runtime gcc-mingw-w64-base

zip=$BUILD/$name.zip
rm -f "$zip"
(cd "$BUILD/package" && cmake -E tar cf "$zip" --format=zip "$name")

# The uninstaller removes exactly the files the installer wrote, deepest folders last.
list=$BUILD/package/uninstall-files.nsh
{
  (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|^|  Delete "$INSTDIR\\|; s|$|"|'
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|^|  RMDir "$INSTDIR\\|; s|$|"|'
} > "$list"
setup=$BUILD/quillvane-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILELIST="$list" -DOUTFILE="$setup" \
  "$ROOT/packaging/windows/quillvane.nsi"

echo "$zip ($(du -h "$zip" | cut -f1))"
echo "$setup ($(du -h "$setup" | cut -f1))"
