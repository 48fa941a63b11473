#!/bin/bash
# Measures two builds of murvo-board side by side in one run, for the network layer: verified
# posts a second and table reads a second, in alternating rounds, and a normal client's latency
# beside 10 000 connections held idle or sending their headers a byte every 3 s, with the
# server's memory while they are held.
#   bench/board_net.sh BENCH_BUILD_DIR OTHER_BENCH_BUILD_DIR [SECONDS] [ROUNDS]
# Both trees are configured with -DMURVO_BENCHMARKS=ON and -DCMAKE_BUILD_TYPE=Release; the games
# are made by the first one's murvo-board-games. Every request goes to 127.0.0.1, for a bounded
# time. The held connections need 10 000 descriptors in the load and in each server: the script
# raises its open files' limit to the hard one, which must allow it.
set -euo pipefail
usage="usage: bench/board_net.sh BENCH_BUILD_DIR OTHER_BENCH_BUILD_DIR [SECONDS] [ROUNDS]"
this=$(cd "${1:?$usage}" && pwd)
other=$(cd "${2:?$usage}" && pwd)
seconds=${3:-10}
rounds=${4:-2}
here=$(cd "$(dirname "$0")/.." && pwd)
games=$this/bench/murvo-board-games
held=10000
work=$this/board-net-bench
rm -rf "$work"
mkdir -p "$work"
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -ge $((held + 512)) ] || { echo "the open files' hard limit is under $((held + 512))"; exit 1; }
server='' holder=''
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  true
}
trap cleanup EXIT

rss() { awk '/^VmRSS/ {printf "%.1f MB", $2 / 1024}' "/proc/$1/status"; }

# The server's CPU time so far, in clock ticks (user and system).
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Starts the board of build $1 on a fresh SQLite file; sets $server and $url.
start_board() {
  rm -f "$work"/board.sqlite*
  "$1/board/murvo-board" --port 0 --database "sqlite:$work/board.sqlite" --per-minute 1000000000 \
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

# The figures of one wrk run: requests a second, p50, p99, the server's CPU time a request
# (which a busy machine disturbs less than the rate), and errors (timeouts among them).
load() {
  local before after
  before=$(cpu "$server")
  wrk "$@" >"$work/wrk" 2>&1 || true
  after=$(cpu "$server")
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
       /requests in/ {n=$1} /Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /Socket errors/ {e=$0}
       /other than 201/ {o=$NF}
       END {printf "%8.0f /s   p50 %-8s p99 %-8s CPU %7.1f us a request%s%s\n", r, p50, p99,
            (n > 0 ? ticks / hz * 1e6 / n : 0), (o != "" ? "  not 201: " o : ""), (e != "" ? "  " e : "")}' "$work/wrk"
}

date=$(date -u +%Y%m%d)
today=$(date -u +%F)
count=$((seconds * 10000))
echo "making $count games of today's deal..."
per=$(((count + 7) / 8))
for i in 0 1 2 3 4 5 6 7; do "$games" "$date" "$per" $((i * per)) >"$work/games.$i" & done
wait
cat "$work"/games.[0-7] >"$work/games"
rm -f "$work"/games.[0-7]

for round in $(seq "$rounds"); do
  # The two take turns at going first, so that neither always runs on the machine the other left.
  order=("$this" "$other")
  [ $((round % 2)) -eq 0 ] && order=("$other" "$this")
  for build in "${order[@]}"; do
    name=this; [ "$build" = "$other" ] && name=other
    echo "== round $round, $name ($build)"
    start_board "$build"
    printf 'verified POST /api/games (-c32):   '
    load -t4 -c32 -d"${seconds}s" --latency -s "$here/bench/board_post.lua" "$url/api/games" -- "$work/games" 4
    printf 'GET /api/boards/DATE (-c64):       '
    load -t4 -c64 -d"${seconds}s" --latency "$url/api/boards/$today"
    stop_board
  done
done

for kind in idle slow; do
  for build in "$this" "$other"; do
    name=this; [ "$build" = "$other" ] && name=other
    echo "== $held $kind connections, $name"
    start_board "$build"
    python3 "$here/bench/board_hold.py" "${url##*:}" "$held" $((seconds + 30)) "$kind" >"$work/hold" 2>&1 &
    holder=$!
    # The load starts once the connections are open (or after 20 s, whatever is open then).
    for _ in $(seq 40); do
      open=$(tail -n1 "$work/hold" | awk '{print $2}')
      [ -n "$open" ] && [ "$open" -ge $((held * 99 / 100)) ] && break
      sleep 0.5
    done
    echo "held open:                         $(tail -n1 "$work/hold")"
    echo "server's memory:                   $(rss "$server")"
    printf 'normal client, GET (-c8, 2 s timeout): '
    load -t2 -c8 -d"${seconds}s" --timeout 2s --latency "$url/api/boards/$today"
    echo "held after:                        $(tail -n1 "$work/hold")"
    echo "server's memory:                   $(rss "$server")"
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=
    stop_board
  done
done
