#!/usr/bin/env bash
# Builds the Debian package from a build folder (default build/default) and checks it without
# installing it: control fields, every file by path, the desktop entry, the AppStream metainfo,
# lintian, and the unpacked programs' --version. Checks whose tool is missing are skipped and
# named; every other failure fails the script.
# Usage: scripts/check-package.sh [BUILD_DIR]
# shellcheck disable=SC2015  # "A && ok || fail": ok and fail always return 0
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}

# Lintian tags accepted on this package (space-separated), none so far.
allowed_lintian_tags=""

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }
skip() { echo "SKIPPED: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-check-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The version has one source: project() in the top-level CMakeLists.txt.
version=$(sed -n 's/^project(Quillvane VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no project(Quillvane VERSION ...) in CMakeLists.txt"; exit 1; }
changelog_version=$(sed -n '1s/^quillvane (\([^)]*\)).*/\1/p' "$root/packaging/changelog")
if [ "$changelog_version" = "$version" ]; then
  ok "packaging/changelog has an entry for $version"
else
  fail "packaging/changelog's top entry is '$changelog_version', the project is $version"
fi

echo "Building the package from $build ..."
deb=$("$root/packaging/make-deb.sh" "$build" "$work/out" 2>"$work/build.log") || {
  cat "$work/build.log"
  echo "FAIL: packaging/make-deb.sh failed"
  exit 1
}
arch=$(dpkg --print-architecture)
expected_name="quillvane_${version}_${arch}.deb"
if [ "$(basename "$deb")" = "$expected_name" ]; then
  ok "package file name $expected_name ($(stat -c %s "$deb") bytes)"
else
  fail "package file name is $(basename "$deb"), expected $expected_name"
fi
leftovers=$(find "$work/out" -mindepth 1 ! -path "$deb")
[ -z "$leftovers" ] || fail "packaging left files behind: $leftovers"

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
check_field() {  # name, extended regular expression the whole value must match
  local value
  value=$(field "$1")
  if [[ "$value" =~ ^$2$ ]]; then ok "$1: ${value%%$'\n'*}"; else fail "$1 is '$value'"; fi
}
dpkg-deb --info "$deb" >"$work/info" || fail "dpkg-deb --info cannot read the package"
check_field Package 'quillvane'
check_field Version "${version//./\\.}"
check_field Architecture "$arch"
check_field Section '(net|web)'
check_field Priority 'optional'
check_field Maintainer '[^<>]+ <[^<>@ ]+@[^<> ]+>'
check_field Homepage 'https://.+'
check_field Recommends '.*fonts-wqy-microhei.*'
# dpkg-shlibdeps computed Depends from the binaries' libraries.
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6widgets6 libcurl4 libpcre2-8-0 libmd4c-html0 libyaml-cpp0.7; do
  [[ ", $depends, " == *", $lib (>= "*")"* ]] || fail "Depends has no versioned $lib: $depends"
done
ok "Depends: $depends"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 4 ] \
  && ok "Description: a synopsis and a long description" \
  || fail "Description has no long description: $description"

# Every file, by path; the command-line program and its page only when the build made it.
expected=(
  ./usr/bin/quillvane
  ./usr/share/applications/quillvane.desktop
  ./usr/share/metainfo/io.github.quillvane.Quillvane.metainfo.xml
  ./usr/share/icons/hicolor/48x48/apps/quillvane.png
  ./usr/share/icons/hicolor/128x128/apps/quillvane.png
  ./usr/share/icons/hicolor/256x256/apps/quillvane.png
  ./usr/share/icons/hicolor/scalable/apps/quillvane.svg
  ./usr/share/man/man1/quillvane.1.gz
  ./usr/share/doc/quillvane/README.md
  ./usr/share/doc/quillvane/copyright
  ./usr/share/doc/quillvane/changelog.gz
)
cli_built=$(find "$build" -path "$build/_CPack_Packages" -prune -o -type f -name quillvane-cli \
                 -perm -u+x -print -quit)
if [ -n "$cli_built" ]; then
  expected+=(./usr/bin/quillvane-cli ./usr/share/man/man1/quillvane-cli.1.gz)
else
  echo "note: the build has no quillvane-cli, so the package must not hold it"
fi
dpkg-deb --contents "$deb" >"$work/contents"
awk '$1 !~ /^d/ {print $6}' "$work/contents" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
missing=$(comm -13 "$work/files" "$work/expected")
extra=$(comm -23 "$work/files" "$work/expected")
for f in "${expected[@]}"; do
  if grep -qxF "$f" "$work/files"; then ok "holds ${f#.}"; fi
done
[ -z "$missing" ] || fail "missing from the package: ${missing//$'\n'/ }"
[ -z "$extra" ] || fail "not expected in the package: ${extra//$'\n'/ }"
bad_owner=$(awk '$2 != "root/root" {print $6}' "$work/contents")
[ -z "$bad_owner" ] && ok "every file owned by root/root" || fail "not owned by root: $bad_owner"

dpkg-deb -x "$deb" "$work/root"
r=$work/root

# Icons: the PNG's own size matches its folder.
for size in 48 128 256; do
  png=$r/usr/share/icons/hicolor/${size}x${size}/apps/quillvane.png
  [ -f "$png" ] || continue
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] && ok "icon ${size}x${size} is $dims" \
    || fail "icon in ${size}x${size} is $dims"
done

# Manual pages: gzip -9n (no name, no time stamp), and man renders them without warnings.
for page in "$r"/usr/share/man/man1/*.1.gz; do
  [ -f "$page" ] || continue
  name=$(basename "$page")
  mtime=$(od -An -tu4 -j4 -N4 "$page" | tr -d ' ')
  flags=$(od -An -tu1 -j3 -N1 "$page" | tr -d ' ')
  if [ "$mtime" = 0 ] && [ $((flags & 8)) = 0 ]; then ok "$name has no name or time stamp"
  else fail "$name was not compressed with gzip -n"; fi
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null \
               || echo "man failed on it")
    [ -z "$warnings" ] && ok "$name renders without warnings" || fail "$name: $warnings"
  else
    skip "rendering $name (man is not installed)"
  fi
done

# Desktop entry.
desktop=$r/usr/share/applications/quillvane.desktop
if [ -f "$desktop" ]; then
  for line in 'Name=Quillvane' 'Exec=quillvane' 'Icon=quillvane' 'Categories=Network;Utility;' \
              'Type=Application'; do
    grep -qxF "$line" "$desktop" && ok "desktop entry: $line" || fail "desktop entry lacks $line"
  done
  grep -q '^Comment=.' "$desktop" && grep -q '^Comment\[zh_CN\]=.' "$desktop" \
    && ok "desktop entry: English and Chinese comments" || fail "desktop entry lacks a comment"
  if command -v desktop-file-validate >/dev/null; then
    if desktop-file-validate "$desktop" >"$work/dfv" 2>&1; then
      ok "desktop-file-validate (hints: $(grep -c 'hint:' "$work/dfv" || true))"
    else
      fail "desktop-file-validate: $(cat "$work/dfv")"
    fi
  else
    skip "desktop-file-validate (desktop-file-utils is not installed)"
  fi
fi

# AppStream metainfo.
metainfo=$r/usr/share/metainfo/io.github.quillvane.Quillvane.metainfo.xml
if [ -f "$metainfo" ]; then
  grep -qF "<release version=\"$version\"" "$metainfo" && ok "metainfo lists release $version" \
    || fail "metainfo has no release $version"
  grep -qF '<launchable type="desktop-id">quillvane.desktop</launchable>' "$metainfo" \
    && ok "metainfo launches quillvane.desktop" || fail "metainfo has no launchable"
  if command -v appstreamcli >/dev/null; then
    if appstreamcli validate --no-net --no-color "$metainfo" >"$work/as" 2>&1; then
      ok "appstreamcli validate --no-net: $(tail -n1 "$work/as")"
    else
      fail "appstreamcli validate: $(cat "$work/as")"
    fi
    # The whole tree: the metainfo's desktop entry and icons are where it says.
    if appstreamcli validate-tree --no-net --no-color "$r" >"$work/ast" 2>&1; then
      ok "appstreamcli validate-tree --no-net: $(tail -n1 "$work/ast")"
    else
      fail "appstreamcli validate-tree: $(cat "$work/ast")"
    fi
  else
    skip "appstreamcli validate (appstream is not installed)"
  fi
fi

# The copyright file says in machine-readable form that no licence has been chosen.
copyright=$r/usr/share/doc/quillvane/copyright
if [ -f "$copyright" ]; then
  head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    && grep -q '^Upstream-Name: Quillvane$' "$copyright" \
    && grep -q '^License: ' "$copyright" && grep -q 'No licence has been chosen' "$copyright" \
    && ok "copyright file: machine-readable, no licence chosen yet" \
    || fail "copyright file is not what it should be"
fi

# Lintian: errors and warnings fail the check unless their tag is allowed above.
if command -v lintian >/dev/null; then
  if lintian --fail-on none --tag-display-limit 0 "$deb" >"$work/lintian" 2>"$work/lintian.err"
  then lintian_ran=yes; else lintian_ran=no; fi
  if grep -q '^[EWXIP]: ' "$work/lintian"; then sed 's/^/  lintian: /' "$work/lintian"; fi
  blocking=$({ grep -E '^[EW]: ' "$work/lintian" || true; } | while read -r _ _ tag _; do
               case " $allowed_lintian_tags " in *" $tag "*) ;; *) echo "$tag" ;; esac
             done)
  if [ "$lintian_ran" = no ]; then
    fail "lintian did not run: $(cat "$work/lintian.err")"
  elif [ -n "$blocking" ]; then
    fail "lintian: ${blocking//$'\n'/ }"
  else
    ok "lintian: no error or warning"
  fi
else
  skip "lintian (lintian is not installed)"
fi

# The unpacked programs answer --version with the project's version, with no display and a Qt
# platform that cannot load: the answer has to come before any window system is touched.
run_version() {  # program, expected first line (regular expression)
  local out
  if out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=qv-no-such-platform \
                 "$r/usr/bin/$1" --version); then
    [[ "$out" =~ ^$2$ ]] && ok "$1 --version: $out" || fail "$1 --version printed '$out'"
  else
    fail "$1 --version exited with status $?"
  fi
}
if [ -x "$r/usr/bin/quillvane" ]; then run_version quillvane "quillvane ${version//./\\.}"; fi
if [ -x "$r/usr/bin/quillvane-cli" ]; then
  run_version quillvane-cli "quillvane-cli ${version//./\\.}"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures check(s) failed"
  exit 1
fi
echo "check-package: $expected_name is good"
