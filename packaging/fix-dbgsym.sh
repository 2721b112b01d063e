#!/usr/bin/env bash
# Makes a debug symbol package of CPack's (.ddeb) what Debian's tools expect:
# md5sums of paths inside the package (CPack 3.25 writes paths of its staging
# folder), the Auto-Built-Package mark, and its doc folder pointing at its
# package's copyright and changelog (kestrano-dbgsym at kestrano's).
set -euo pipefail
ddeb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$ddeb" "$work/p"
cd "$work/p"
grep -q '^Auto-Built-Package:' DEBIAN/control ||
  sed -i '/^Description:/i Auto-Built-Package: debug-symbols' DEBIAN/control
name=$(sed -n 's/^Package: //p' DEBIAN/control)
mkdir -p usr/share/doc
ln -sfn "${name%-dbgsym}" "usr/share/doc/$name"
find usr -type f -printf '%P\n' | sort | (cd usr && xargs -r md5sum) | sed 's|  |  usr/|' > DEBIAN/md5sums
cd "$work"
dpkg-deb --root-owner-group -Zxz -b p "$ddeb" >/dev/null
