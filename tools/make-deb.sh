#!/bin/bash
# Builds the Debian package from a source tree: stages a copy of the tree with the packaging of
# tools/debian/ as its debian/, writes the changelog for the version in the project line, and
# runs dpkg-buildpackage there. The package lands in OUT.
#   tools/make-deb.sh SOURCE OUT     prints the path of the .deb it built
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

# The version is written once, in CMakeLists.txt's project line.
version=$(sed -n 's/^project(murvo VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || { echo "make-deb: no version in $src/CMakeLists.txt" >&2; exit 1; }

stage=$out/murvo-$version
rm -rf "$stage"
mkdir -p "$stage"
# What the tree holds, less its build trees and its git history; in a checkout, only what git
# tracks or would track, so that nothing left lying about goes into the package.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # A file git tracks but the tree has lost is left out, with tar's word about it kept quiet.
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    tar -c --no-recursion --null -T - --ignore-failed-read 2>/dev/null) | tar -x -C "$stage"
else
  tar -C "$src" --exclude=./build --exclude=./.git -c . | tar -x -C "$stage"
fi
cp -r "$src/tools/debian" "$stage/debian"
# Dated by the last commit where there is one, so that the same tree builds the same package.
date=$(git -C "$src" log -1 --format=%aD 2>/dev/null || date -R)
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/" "$stage/debian/changelog.in" >"$stage/debian/changelog"
rm "$stage/debian/changelog.in"

(cd "$stage" && dpkg-buildpackage -us -uc -b -jauto >"$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  echo "make-deb: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
deb=$out/murvo_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "make-deb: no $deb" >&2; exit 1; }
echo "$deb"
