#!/bin/bash
# Builds a program of plain C++ (no C++ library beyond the C headers it wraps) against musl,
# Debian's musl-tools, in place of glibc: statically, with rand wrapped as the game wraps it.
#   tools/build-musl.sh SOURCE_ROOT OUT SOURCE...
set -euo pipefail
root=$1 out=$2
shift 2
machine=$(gcc -dumpmachine)
musl=${machine/-gnu/-musl}
version=$(gcc -dumpversion)
# libstdc++'s headers, on musl's C headers; they ask glibc's version, which musl has not.
flags=(-std=c++17 -O1 -fno-exceptions -fno-rtti -nostdinc
  -isystem "/usr/include/c++/$version" -isystem "/usr/include/$machine/c++/$version"
  -isystem "/usr/include/$musl" -isystem "$(gcc -print-file-name=include)"
  '-D__GLIBC_PREREQ(major,minor)=0' -I "$root")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=0
for source in "$@"; do
  g++ "${flags[@]}" -c "$source" -o "$tmp/$n.o"
  n=$((n + 1))
done
musl-gcc -static -Wl,--wrap=rand "$tmp"/*.o -o "$out"
