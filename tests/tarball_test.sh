#!/bin/bash
# A release tarball is `git archive HEAD`: unpacked where no .git lies, it must configure, build
# and install the files of the install list. Skipped (status 77) where the source is no checkout.
#   tarball_test.sh SOURCE SCRATCH
set -eu
src=$1 scratch=$2
if ! git -C "$src" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "skipped: $src is not a git checkout, so there is no HEAD to archive"
  exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch/murvo"
git -C "$src" archive --format=tar HEAD | tar -x -C "$scratch/murvo"
[ ! -e "$scratch/murvo/.git" ] || { echo "FAIL: the archive holds .git"; exit 1; }
# Built away from any checkout, so that git cannot answer from a directory above either.
export GIT_CEILING_DIRECTORIES=$scratch GIT_DIR=/nonexistent
cmake -S "$scratch/murvo" -B "$scratch/build" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; echo "FAIL: configure"; exit 1; }
cmake --build "$scratch/build" -j "$(nproc)" >"$scratch/build.log" 2>&1 ||
  { tail -n 40 "$scratch/build.log"; echo "FAIL: build"; exit 1; }
cmake -DBUILD="$scratch/build" -DSTAGE="$scratch/stage" -DPREFIX=/usr \
  -DEXPECTED="$scratch/murvo/tests/install-list.txt" -P "$scratch/murvo/tests/install_list.cmake"
echo "ok: HEAD's archive configures, builds and installs the list, without .git"
rm -rf "$scratch"
