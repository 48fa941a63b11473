#!/bin/bash
# Measures the world's table under load on this machine, every figure in one run so that they
# can be compared: verified posts a second and table reads a second on SQLite and on a
# PostgreSQL cluster of the benchmark's own, with the latency at the 50th and 99th percentile
# and the server's memory at rest and after each load; beside them the two ceilings it stands
# on, bare SQLite commits of the same rows with the same sync on the same disk, and the network
# layer answering one fixed body from its workers; and the cost of verifying a game on one core.
#   bench/board.sh BENCH_BUILD_DIR [SECONDS] [SOAK_SECONDS]
# BENCH_BUILD_DIR is a tree configured with -DMURVO_BENCHMARKS=ON (./setup.sh bench makes
# build/bench). SOAK_SECONDS (0 by default) adds a long mixed load on SQLite with the server's
# memory sampled as it goes. Every request goes to 127.0.0.1, for a bounded time.
set -euo pipefail
build=$(cd "${1:?usage: bench/board.sh BENCH_BUILD_DIR [SECONDS] [SOAK_SECONDS]}" && pwd)
seconds=${2:-10}
soak=${3:-0}
here=$(cd "$(dirname "$0")/.." && pwd)
board=$build/board/murvo-board
games=$build/bench/murvo-board-games
fixed=$build/bench/murvo-board-fixed
commits=$build/bench/murvo-board-commits
threads=64
work=$build/board-bench
rm -rf "$work"
mkdir -p "$work"
server=
# shellcheck source=tests/board/pg_cluster.sh
. "$here/tests/board/pg_cluster.sh"
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  pg_cluster_stop
}
trap cleanup EXIT

rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$1/status"; }

# Starts murvo-board on DATABASE; sets $server and $url.
start_board() {
  "$board" --port 0 --database "$1" --per-minute 1000000000 --threads "$threads" >"$work/out" 2>"$work/err" &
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

# The figures of one wrk run: requests a second, p50, p99.
load() {
  wrk "$@" >"$work/wrk" 2>&1
  awk '/Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /other than 201/ {o=$NF}
       END {printf "%8.0f /s   p50 %-8s p99 %-8s%s\n", r, p50, p99, (o != "" ? "  not 201: " o : "")}' "$work/wrk"
}

# Enough different games of today's deal that no post of a run is sent twice.
date=$(date -u +%Y%m%d)
count=$((seconds * 12000))
echo "making $count games of today's deal..."
per=$(((count + 7) / 8))
for i in 0 1 2 3 4 5 6 7; do "$games" "$date" "$per" $((i * per)) >"$work/games.$i" & done
wait
cat "$work"/games.[0-7] >"$work/games"
rm -f "$work"/games.[0-7]
link_bytes=$(awk '{n += length($0)} END {printf "%d", n / NR}' "$work/games")
today=$(date -u +%F)

echo "== verifying one game, one core"
"$build/bench/murvo_board_bench" --benchmark_min_time=1 2>/dev/null | grep BM_

echo "== ceilings"
printf 'bare SQLite commits (WAL, synchronous=FULL, %d-byte rows): ' "$link_bytes"
"$commits" "$work/commits.sqlite" "$seconds" "$link_bytes"
"$fixed" 0 "$threads" >/dev/null 2>&1 &
fixed_pid=$!
sleep 0.5
fixed_port=$(ss -ltnp 2>/dev/null | awk -v p="pid=$fixed_pid," '$0 ~ p {split($4, a, ":"); print a[length(a)]}' | head -1)
printf 'network layer, one fixed body (-c64):      '
load -t4 -c64 -d"${seconds}s" --latency "http://127.0.0.1:$fixed_port/"
kill "$fixed_pid"
wait "$fixed_pid" 2>/dev/null || true

for db in sqlite postgresql; do
  if [ "$db" = sqlite ]; then
    database=sqlite:$work/board.sqlite
  else
    pg_cluster_start >/dev/null || { echo "== postgresql: skipped"; continue; }
    database=$pg_url
  fi
  echo "== $db"
  # Each run posts a share of the games not yet posted.
  start_board "$database"
  echo "memory at rest:                    $(rss "$server")"
  printf 'verified POST /api/games (-c32):   '
  load -t4 -c32 -d"${seconds}s" --latency -s "$here/bench/board_post.lua" "$url/api/games" -- "$work/games" 4
  echo "memory after posts:                $(rss "$server")"
  printf 'GET /api/boards/DATE (-c64):       '
  load -t4 -c64 -d"${seconds}s" --latency "$url/api/boards/$today"
  echo "memory after reads:                $(rss "$server")"
  stop_board
  [ "$db" = postgresql ] && pg_cluster_stop
done

if [ "$soak" -gt 0 ]; then
  echo "== soak: $soak s of posts (new at first, then sent again) and reads together, SQLite"
  start_board "sqlite:$work/soak.sqlite"
  echo "0 s: $(rss "$server")"
  wrk -t2 -c16 -d"${soak}s" -s "$here/bench/board_post.lua" "$url/api/games" -- "$work/games" 2 >"$work/soak-post" 2>&1 &
  wrk -t2 -c32 -d"${soak}s" "$url/api/boards/$today" >"$work/soak-get" 2>&1 &
  for t in $(seq 60 60 "$soak"); do
    sleep 60
    echo "$t s: $(rss "$server")"
  done
  wait %2 %3 2>/dev/null || true
  stop_board
fi
