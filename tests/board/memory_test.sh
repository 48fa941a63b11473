#!/bin/bash
# The board's memory under a burst of games dressed with 900 000 idle ticks each, posted from
# 64 clients at once: its peak stays under a bound, and once the posts stop it comes back to
# within a fifth of what it held at rest. A bound, never a time: the wait is for the state.
#   memory_test.sh BOARD GAMES [DATABASE]   DATABASE: a URL for --database (a scratch SQLite file)
set -euo pipefail
board=$1 games=$2 count=256
scratch=$(mktemp -d)
database=${3:-sqlite:$scratch/board.sqlite}
server=
cleanup() {
  [ -n "$server" ] && kill -9 "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

# Games of their own, apart from those of the other tests on a shared database.
mkdir "$scratch/bodies"
"$games" "$(date -u +%Y%m%d)" "$count" 5000 --idle 900000 | split -l 1 -a 4 - "$scratch/bodies/"
# The file the port is read from is there before the server's own shell opens it; the server
# dies with this script, also when ctest kills the script at its timeout.
: >"$scratch/out"
setpriv --pdeathsig KILL "$board" --port 0 --database "$database" --per-minute 1000000 --threads 64 \
  >"$scratch/out" 2>"$scratch/err" &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$scratch/out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the server did not start"; cat "$scratch/err"; exit 1; }
# At rest: after a first round of plain games from as many clients, so that every thread has
# served and the database's caches hold what they will; then the wait for its trim.
"$games" "$(date -u +%Y%m%d)" 64 6000 | split -l 1 -a 4 - "$scratch/plain."
post_all() {
  xargs -P 64 -I{} curl -s -o /dev/null -w '%{http_code}\n' --max-time 60 -H 'Content-Type: application/json' \
    --data-binary "@{}" "http://127.0.0.1:$port/api/games"
}
cold=$(kb "$server" VmRSS)
ls "$scratch"/plain.* | post_all >"$scratch/codes"
sleep 2.5
rest=$(kb "$server" VmRSS)
[ -n "${MURVO_MEMORY_DETAIL:-}" ] && grep -E "^(Rss|Anonymous|Private_Clean|Shared_Clean)" "/proc/$server/smaps_rollup"
ls "$scratch"/bodies/* | post_all >>"$scratch/codes"
peak=$(kb "$server" VmHWM)
after=$(kb "$server" VmRSS)
taken=$(grep -c '^201$' "$scratch/codes" || true)
[ "$taken" -eq $((count + 64)) ] || { echo "FAIL: $taken of $((count + 64)) games taken:"; sort "$scratch/codes" | uniq -c; exit 1; }
# The bound: 64 MB, and 1 MB for each of the 64 connections.
bound=$(((64 + 64) * 1024))
echo "started with $cold kB, at rest $rest kB, peak $peak kB (bound $bound kB), just after the burst $after kB"
[ "$peak" -le "$bound" ] || { echo "FAIL: peak $peak kB over $bound kB"; exit 1; }
# Back within a fifth of its rest once the posts have stopped.
limit=$((rest * 6 / 5))
for _ in $(seq 600); do
  now=$(kb "$server" VmRSS)
  [ "$now" -le "$limit" ] && break
  sleep 0.1
done
echo "then $now kB (limit $limit kB)"
[ -n "${MURVO_MEMORY_DETAIL:-}" ] && grep -E "^(Rss|Anonymous|Private_Clean|Shared_Clean)" "/proc/$server/smaps_rollup"
[ "$now" -le "$limit" ] || { echo "FAIL: still $now kB a minute after the burst"; exit 1; }
kill "$server"
wait "$server" || { echo "FAIL: the server did not stop cleanly"; exit 1; }
server=
echo "ok"
