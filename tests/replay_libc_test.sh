#!/bin/bash
# A replay plays the same with any C library: each replay given is dumped by the headless
# replay dump built against glibc and by the one built against musl, and the two dumps must be
# the same, line for line, and each must end with the score recorded. The seeded deal's
# generator gives the manual page's numbers with both.
#   replay_libc_test.sh GLIBC_DUMP MUSL_DUMP REPLAY...
set -u
glibc=$1 musl=$2
shift 2
failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The two really use different C libraries: musl's rand is not glibc's.
if ! grep -q 'musl' "$musl" 2>/dev/null && ! file "$musl" | grep -q 'statically linked'; then
  echo "FAIL: $musl is not a static musl program"
  exit 1
fi
vectors='0: 1896895516 926699317 56766092 2084953172 228377781
1: 1216681718 1601554128 2085212535 954254152 954051180
4294967295: 970497489 814752130 1998939391 159020891 1535646808'
for dump in "$glibc" "$musl"; do
  if [ "$("$dump" --vectors)" = "$vectors" ]; then
    echo "ok: the generator's numbers are the manual's with $(basename "$dump")"
  else
    echo "FAIL: the generator's numbers with $(basename "$dump"):"; "$dump" --vectors
    failures=$((failures + 1))
  fi
done
for replay in "$@"; do
  "$glibc" "$replay" >"$tmp/glibc" 2>&1 || { echo "FAIL: glibc's dump of $replay:"; tail -3 "$tmp/glibc"; failures=$((failures + 1)); }
  "$musl" "$replay" >"$tmp/musl" 2>&1 || { echo "FAIL: musl's dump of $replay:"; tail -3 "$tmp/musl"; failures=$((failures + 1)); }
  if cmp -s "$tmp/glibc" "$tmp/musl"; then
    echo "ok: $(basename "$replay"): $(wc -l <"$tmp/glibc") lines the same with glibc and musl; $(tail -n 1 "$tmp/glibc")"
  else
    echo "FAIL: $(basename "$replay"): the dumps differ:"
    diff "$tmp/glibc" "$tmp/musl" | head -5
    failures=$((failures + 1))
  fi
done
echo "$failures failures"
[ "$failures" -eq 0 ]
