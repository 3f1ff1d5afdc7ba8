#!/usr/bin/env bash
# Builds the Debian package in build/package/ (optimised as Debian builds
# do, -O2 -g, and stripped by CPack) and checks it as a sysop would get it:
# lintian reports no errors, the manual pages format without a warning, and
# the door unpacked from the package serves the sample board from outside
# the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/package

echo "== package ==" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DQUICKSIFT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/quicksift_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quicksift_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends

echo "== lintian ==" >&2
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "== manual pages ==" >&2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for page in man/*.1 "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:" >&2
    echo "$warnings" >&2
    exit 1
  fi
done
echo "man --warnings: no warnings"

echo "== the installed door ==" >&2
QS_INSTALLED_ROOT=$root /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/package
