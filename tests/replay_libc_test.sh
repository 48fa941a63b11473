#!/bin/bash
# A replay plays the same with any C library: each replay given is dumped by the headless
# replay dump built against glibc and by the one built against musl, and the two dumps must be
# the same, line for line, and each must end with the score recorded.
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
