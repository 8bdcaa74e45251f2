#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own: a silent install for the current
# user and one for all users; each must put exactly the zip's files in place with a Start-menu
# entry, give a working quillvane-cli.exe, and leave nothing behind when uninstalled.
# Usage: scripts/windows-install-check.sh [build/windows]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/windows}" && pwd)
version=$(sed -n 's/^#define QV_VERSION "\(.*\)"$/\1/p' "$BUILD/generated/version.h")
setup=$BUILD/quillvane-$version-setup.exe
zip=$BUILD/quillvane-$version-win64.zip
[ -f "$setup" ] && [ -f "$zip" ] || { echo "no installer or zip in $BUILD: make windows" >&2; exit 1; }

work=$(mktemp -d -t quillvane-wine-install.XXXXXX)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wine wineboot --init >/dev/null 2>&1

# The zip's files, relative to its top folder.
/usr/bin/python3 - "$zip" > "$work/expected" <<'EOF'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
print("\n".join(sorted(n.split("/", 1)[1] for n in names if not n.endswith("/") and "/" in n)))
EOF

check_mode() {  # check_mode <CurrentUser|AllUsers> <install folder, Unix path> <Start menu folder>
  local mode=$1 dir=$2 menu=$3
  wine "$setup" /S "/$mode" >/dev/null 2>&1
  [ -d "$dir" ] || { echo "FAILED ($mode): nothing installed in $dir" >&2; exit 1; }
  (cd "$dir" && find . -type f | sed 's|^\./||' | sort) > "$work/installed"
  if ! diff <(grep -v '^uninstall\.exe$' "$work/installed") "$work/expected" > "$work/diff"; then
    echo "FAILED ($mode): the installed files differ from the zip's:" >&2
    cat "$work/diff" >&2
    exit 1
  fi
  grep -qx 'uninstall.exe' "$work/installed" || { echo "FAILED ($mode): no uninstaller" >&2; exit 1; }
  [ -f "$menu/Quillvane.lnk" ] || { echo "FAILED ($mode): no Start-menu entry in $menu" >&2; exit 1; }
  local said
  said=$(wine "$dir/quillvane-cli.exe" --version 2>/dev/null | tr -d '\r')
  [ "$said" = "quillvane-cli $version" ] || { echo "FAILED ($mode): --version said '$said'" >&2; exit 1; }
  wine "$dir/quillvane-cli.exe" --help 2>/dev/null | tr -d '\r' > "$work/help"
  grep -q 'publish' "$work/help" || { echo "FAILED ($mode): --help names no publish command:" >&2; cat "$work/help" >&2; exit 1; }

  wine "$dir/uninstall.exe" /S "/$mode" >/dev/null 2>&1
  # The uninstaller runs a copy of itself from the temporary folder and returns at once.
  for _ in $(seq 1 120); do
    [ -e "$dir" ] || break
    sleep 0.25
  done
  if [ -e "$dir" ] || [ -e "$menu/Quillvane.lnk" ]; then
    echo "FAILED ($mode): the uninstaller left $(find "$dir" "$menu/Quillvane.lnk" 2>/dev/null | head -5)" >&2
    exit 1
  fi
  echo "$mode: installed $(wc -l < "$work/expected") files and the uninstaller, --version '$said', --help, uninstalled"
}

drive=$WINEPREFIX/drive_c
user=$(id -un)
check_mode CurrentUser "$drive/users/$user/AppData/Local/Programs/Quillvane" \
  "$drive/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
check_mode AllUsers "$drive/Program Files/Quillvane" \
  "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
