#!/bin/sh
# The Debian package that `cpack -G DEB` makes from a build tree: its
# metadata (dpkg-deb --info), its contents (dpkg-deb --contents), lintian's
# verdict, and the programs unpacked from it (dpkg -x) running from their
# installed place.
#   deb_package_test.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A package folder of this run's own: parallel runs never share one.
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed in $build" >&2
  exit 1
fi
set -- "$work"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "FAIL: expected one .deb, found: $*" >&2; exit 1; }
deb=$1
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tavrin_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

# Metadata.
dpkg-deb --info "$deb" >"$work/info"
field() { sed -n "s/^ $1: //p" "$work/info"; }
[ "$(field Package)" = tavrin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), want $arch"
maintainer=$(field Maintainer)
printf '%s\n' "$maintainer" | grep -Eq '^[^<>]+ <[^@<>]+@[^@<>]+\.[^@<>]+>$' || fail "Maintainer is not a name and an address: $maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6; do
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$package" ||
    fail "Depends lacks $package: $depends"
done
# Every declared dependency is a Debian package, here the very one the
# programs were linked against, at the version asked for or newer.
printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//' >"$work/depends"
while read -r package constraint; do
  installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) || { fail "$package is not a package here"; continue; }
  if [ -n "$constraint" ]; then
    op=$(printf '%s' "$constraint" | sed 's/^(\([<>=]*\) .*/\1/')
    want=$(printf '%s' "$constraint" | sed 's/^([<>=]* \(.*\))$/\1/')
    dpkg --compare-versions "$installed" "$op" "$want" || fail "$package $installed does not satisfy $constraint"
  fi
done <"$work/depends"

# Contents: the three programs with a manual page each, the desktop entry,
# the icons, the copyright file and the changelog, all under /usr, and
# nothing else.
dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/tavrin ./usr/bin/tavrin-cli ./usr/bin/tavrin-sim ./usr/share/applications/tavrin.desktop \
  ./usr/share/icons/hicolor/16x16/apps/tavrin.png ./usr/share/icons/hicolor/32x32/apps/tavrin.png \
  ./usr/share/icons/hicolor/48x48/apps/tavrin.png ./usr/share/man/man1/tavrin.1.gz \
  ./usr/share/man/man1/tavrin-cli.1.gz ./usr/share/man/man1/tavrin-sim.1.gz ./usr/share/doc/tavrin/copyright \
  ./usr/share/doc/tavrin/changelog.gz; do
  awk '{print $6}' "$work/contents" | grep -qx "$path" || fail "contents lack $path"
done
awk '$1 !~ /^d/ {print $6}' "$work/contents" | grep -Ev '^\./usr/(bin/tavrin(-cli|-sim)?|share/applications/tavrin\.desktop|share/icons/hicolor/(16x16|32x32|48x48)/apps/tavrin\.png|share/man/man1/tavrin(-cli|-sim)?\.1\.gz|share/doc/tavrin/(copyright|changelog\.gz))$' >"$work/extra" || true
[ ! -s "$work/extra" ] || fail "unexpected files: $(tr '\n' ' ' <"$work/extra")"
for program in tavrin tavrin-cli tavrin-sim; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program\$" "$work/contents" || fail "$program is not installed executable"
done

# lintian: no errors (E:) and no warnings (W:); its informational tags are
# left alone. A failing exit status without a single tag is lintian
# failing to run at all.
if command -v lintian >/dev/null 2>&1; then
  status=0
  lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || status=$?
  grep -E '^[EW]: ' "$work/lintian" >"$work/lintian-findings" || true
  if [ "$status" -ne 0 ] && ! grep -Eq '^[A-Z]: ' "$work/lintian"; then
    fail "lintian did not run (exit status $status): $(head -n 3 "$work/lintian")"
  fi
  [ ! -s "$work/lintian-findings" ] || fail "lintian: $(tr '\n' ' ' <"$work/lintian-findings")"
else
  fail "lintian is not installed (scripts/setup.sh deps installs it)"
fi

# Unpacked: the installed programs run from their place, and the desktop
# entry names a program and an icon that the package installs.
dpkg -x "$deb" "$work/root"
root=$work/root
out=$("$root/usr/bin/tavrin-cli" --version) || fail "tavrin-cli --version exit status $?"
[ "$out" = "tavrin-cli $version" ] || fail "tavrin-cli --version printed '$out'"
"$root/usr/bin/tavrin-sim" --help >/dev/null || fail "tavrin-sim --help failed"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/tavrin" --help | grep -q '^Usage: tavrin' || fail "tavrin --help failed"
desktop=$root/usr/share/applications/tavrin.desktop
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "desktop entry runs '$exec_name', which the package does not install"
[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "desktop entry's icon '$icon' is not installed"
# Each manual page names its program and describes it (from its --help).
for program in tavrin tavrin-cli tavrin-sim; do
  page=$(zcat "$root/usr/share/man/man1/$program.1.gz")
  printf '%s\n' "$page" | grep -q "^\.TH $(printf '%s' "$program" | tr a-z A-Z) \"1\"" || fail "$program.1 has no title line"
  printf '%s\n' "$page" | grep -q '^\.SH DESCRIPTION' || fail "$program.1 has no description"
done

[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb") checked"
