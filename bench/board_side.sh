#!/bin/bash
# Two builds of the board side by side in one run, each on a fresh database: verified posts a
# second from 32 connections with their p50 and p99 and the server's CPU time a post, and the server's memory at rest, after the
# posts, and at its peak under a burst of games dressed with 900 000 idle ticks from 64 clients,
# in alternating rounds so that the machine's other work weighs on both alike.
#   bench/board_side.sh BEFORE_BUILD AFTER_BUILD [SECONDS] [ROUNDS]
# Each build is a tree configured with -DMURVO_BENCHMARKS=ON (the "before" one may be of an
# older commit, built apart). Every request goes to 127.0.0.1, for a bounded time.
set -euo pipefail
before=$(cd "${1:?usage: bench/board_side.sh BEFORE_BUILD AFTER_BUILD [SECONDS] [ROUNDS]}" && pwd)
after=$(cd "${2:?usage: bench/board_side.sh BEFORE_BUILD AFTER_BUILD [SECONDS] [ROUNDS]}" && pwd)
seconds=${3:-10}
rounds=${4:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
games=$after/bench/murvo-board-games
work=$after/board-side
rm -rf "$work"
mkdir -p "$work"
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null || true; }
trap cleanup EXIT
kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
# The CPU time a process has used, user and system, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

start_board() {
  "$1/board/murvo-board" --port 0 --database "sqlite:$2" --per-minute 1000000000 --threads 64 \
    >"$work/out" 2>"$work/err" &
  server=$!
  local port=
  for _ in $(seq 100); do
    port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/err"; exit 1; }
  url=http://127.0.0.1:$port
}

stop_board() {
  kill "$server"
  wait "$server" || true
  server=
}

date=$(date -u +%Y%m%d)
count=$((seconds * 12000))
echo "making $count games of today's deal, and 256 with 900 000 idle ticks..."
per=$(((count + 7) / 8))
for i in 0 1 2 3 4 5 6 7; do "$games" "$date" "$per" $((i * per)) >"$work/games.$i" & done
wait
cat "$work"/games.[0-7] >"$work/games"
rm -f "$work"/games.[0-7]
mkdir "$work/idle"
"$games" "$date" 256 $((count + 1000)) --idle 900000 | split -l 1 -a 4 - "$work/idle/"

for round in $(seq "$rounds"); do
  for which in before after; do
    build=$before
    [ "$which" = after ] && build=$after
    rm -f "$work"/board.sqlite*
    start_board "$build" "$work/board.sqlite"
    rest=$(kb "$server" VmRSS)
    used=$(cpu "$server")
    wrk -t4 -c32 -d"${seconds}s" --latency -s "$here/bench/board_post.lua" "$url/api/games" -- "$work/games" 4 \
      >"$work/wrk" 2>&1
    used=$(($(cpu "$server") - used))
    posts=$(awk -v used="$used" -v hz="$(getconf CLK_TCK)" '/Requests\/sec/ {r=$2} /requests in/ {n=$1}
                 /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /other than 201/ {o=$5}
                 END {printf "%6.0f posts/s  p50 %-8s p99 %-8s not 201: %s  CPU %.2f ms a post", r, p50, p99, o,
                      1000 * used / hz / n}' "$work/wrk")
    posted=$(kb "$server" VmRSS)
    ls "$work"/idle/* | xargs -P 64 -I{} curl -s -o /dev/null --max-time 120 -H 'Content-Type: application/json' \
      --data-binary "@{}" "$url/api/games"
    peak=$(kb "$server" VmHWM)
    sleep 3
    later=$(kb "$server" VmRSS)
    printf 'round %d %-6s %s  rest %6d kB  after posts %6d kB  idle burst peak %7d kB, 3 s later %7d kB\n' \
      "$round" "$which" "$posts" "$rest" "$posted" "$peak" "$later"
    stop_board
  done
done
