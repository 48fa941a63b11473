#!/bin/bash
# Measures the world's table under load on this machine, every figure in one run so that they
# can be compared: verified posts a second and table reads a second, alone and together, on
# SQLite and on a PostgreSQL cluster of the benchmark's own, with the latency at the 50th and
# 99th percentile and the server's memory; the rank's cost as a day fills, posts a second into
# a day of 1 000, 100 000 and 1 000 000 games in turn; and beside them the limits it stands on:
# the disk's flushes a second, the board's own durable work with no HTTP and no verification
# (the same rows, indexes, batch and sync), the network layer answering one fixed body from its workers, Redis
# with every write flushed (ZADD and ZREVRANK for a post, ZREVRANGE for a table) at the same
# connections, and the cost of verifying a game on one core. Each load starts once the disk has
# written back what came before it; one load of posts runs beside 2 GB being written back.
#   bench/board.sh BENCH_BUILD_DIR [SECONDS] [SOAK_SECONDS] [BEFORE_BUILD_DIR]
# BENCH_BUILD_DIR is a tree configured with -DMURVO_BENCHMARKS=ON (./setup.sh bench makes
# build/bench). SOAK_SECONDS (0 by default) adds a long mixed load on SQLite with the server's
# memory sampled as it goes. BEFORE_BUILD_DIR, a tree of an older commit built the same way (its
# board/murvo-board is enough), adds its posts beside this build's, in alternating rounds, each
# on a fresh database, and its durable work alone beside this build's when it has
# bench/murvo-board-commits. Every request goes to 127.0.0.1, for a bounded time.
set -euo pipefail
build=$(cd "${1:?usage: bench/board.sh BENCH_BUILD_DIR [SECONDS] [SOAK_SECONDS] [BEFORE_BUILD_DIR]}" && pwd)
seconds=${2:-10}
soak=${3:-0}
before=${4:-}
[ -z "$before" ] || before=$(cd "$before" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
board=$build/board/murvo-board
games=$build/bench/murvo-board-games
fixed=$build/bench/murvo-board-fixed
commits=$build/bench/murvo-board-commits
# Requests at work at once (the board's workers, on the database or the rules): above the most
# connections below, 128, so that no post waits for a worker rather than for its work.
threads=256
work=$build/board-bench
rm -rf "$work"
mkdir -p "$work"
server=
redis=
# shellcheck source=tests/board/pg_cluster.sh
. "$here/tests/board/pg_cluster.sh"
cleanup() {
  rm -f "$work/writeback"
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$redis" ] && kill "$redis" 2>/dev/null
  pg_cluster_stop
}
trap cleanup EXIT

rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$1/status"; }

# A free TCP port of 127.0.0.1.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts murvo-board on DATABASE (the BOARD given second, when given); sets $server and $url.
start_board() {
  "${2:-$board}" --port 0 --database "$1" --per-minute 1000000000 --threads "$threads" >"$work/out" 2>"$work/err" &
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

# The figures of one wrk run (its output in FILE): requests a second, p50, p99.
figures() {
  awk '/Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /other than 201/ {o=$5}
       END {printf "%8.0f /s   p50 %-8s p99 %-8s%s\n", r, p50, p99, (o > 0 ? "  not 201: " o : "")}' "$1"
}

load() {
  wrk "$@" >"$work/wrk" 2>&1
  figures "$work/wrk"
}

# Waits until the disk has written back what the benchmark wrote before (the games, the last
# load's database, a day's fill), and PostgreSQL has checkpointed it, so that a load's figures are
# of its own disk work: the flushes of its commits would wait behind gigabytes written back beside
# them. PostgreSQL's checkpoints that a load's own writes bring on stay in its figures.
settle() {
  sync
  if [ -n "${pg:-}" ]; then "$pg_bin/psql" -h "$pg_dir" -p 5499 -U murvo -d board -qc CHECKPOINT; fi
  sync
}

# Posts from C connections for S seconds to the board at $url, the games of part P of the file.
posts() {
  settle
  load -t4 -c"$1" -d"$2s" --latency -s "$here/bench/board_post.lua" "$url/api/games" -- "$work/games.$3" 4
}

# Posts while the kernel writes back 2 GB written just before, as a host's other work on the
# same disk would: what that does to a post's p99. The file is written over in place and removed
# only at the end: for some seconds after a big file is removed, the file system gives its blocks
# back to the disk, and the next load's flushes wait behind that (a first load of posts had a p99
# of 20 to 23 ms where it has 6 ms).
posts_beside_writeback() {
  settle
  dd if=/dev/zero of="$work/writeback" bs=1M count=2048 conv=notrunc status=none
  sync &
  local syncing=$!
  load -t4 -c"$1" -d"$2s" --latency -s "$here/bench/board_post.lua" "$url/api/games" -- "$work/games.$3" 4
  wait "$syncing"
}

# The board's durable work alone: BINARY's store_post from C threads into DATABASE.
durable() { settle; "$1" posts "$2" "$seconds" "$3" "$work/games"; }

# Posts from 16 connections (the games of part 3) and reads of today's table from 32, at once.
mixed() {
  settle
  wrk -t2 -c16 -d"${seconds}s" --latency -s "$here/bench/board_post.lua" "$url/api/games" -- "$work/games.3" 2 \
    >"$work/mixed-post" 2>&1 &
  local poster=$!
  wrk -t2 -c32 -d"${seconds}s" --latency "$url/api/boards/$today" >"$work/mixed-get" 2>&1
  wait "$poster"
  echo "  posts (-c16): $(figures "$work/mixed-post")"
  echo "  reads (-c32): $(figures "$work/mixed-get")"
}

# The figures of one redis-benchmark run in CSV: requests a second, p50, p99.
redis_figures() {
  awk -F'"' 'NR == 2 {printf "%8.0f /s   p50 %-8s p99 %-8s\n", $4, $10 "ms", $14 "ms"}' "$1"
}

# A post as Redis would take it: the game's points into today's sorted set, then its rank.
redis_post=(EVAL "redis.call('ZADD', KEYS[1], ARGV[1], ARGV[2]) return redis.call('ZREVRANK', KEYS[1], ARGV[2])"
  1 day __rand_int__ game:__rand_int__)
redis_read=(ZREVRANGE day 0 9 WITHSCORES)
redis_load() {
  local connections=$1 count=$2
  shift 2
  settle
  redis-benchmark -h 127.0.0.1 -p "$redis_port" -c "$connections" -n "$count" -r 1000000000 --csv "$@" \
    >"$work/redis" 2>/dev/null
  redis_figures "$work/redis"
}

# Enough different games of today's deal that no post of a run is sent twice: three parts, one
# for each run on one database, each enough for some 20 000 posts a second, as wrk's four threads
# share it unevenly.
date=$(date -u +%Y%m%d)
count=$((seconds * 70000))
echo "making $count games of today's deal..."
per=$(((count + 7) / 8))
for i in 0 1 2 3 4 5 6 7; do "$games" "$date" "$per" $((i * per)) >"$work/made.$i" & done
wait
cat "$work"/made.[0-7] >"$work/games"
rm -f "$work"/made.[0-7]
split -n l/3 "$work/games" "$work/part."
mv "$work/part.aa" "$work/games.1"
mv "$work/part.ab" "$work/games.2"
mv "$work/part.ac" "$work/games.3"
link_bytes=$(awk '{n += length($0)} END {printf "%d", n / NR}' "$work/games")
today=$(date -u +%F)
echo "the machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared with other work)"

echo "== verifying one game, one core"
"$build/bench/murvo_board_bench" --benchmark_min_time=1 2>/dev/null | grep BM_
echo "== the rules' ticks a second on the server's road: the rules of before (reference), and today's"
"$build/bench/murvo_bench" --benchmark_filter='BM_ServerTicks|BM_IdleTick' --benchmark_min_time=1 2>/dev/null | grep BM_

# PostgreSQL as the README has a host set it: a new file of its log is not filled with zeros
# first, which the first burst after a quiet spell would wait for.
pg_settings=(-c wal_init_zero=off)
pg_cluster_start >/dev/null || echo "(no PostgreSQL: its figures are skipped)"
pg=${pg_url:-}

echo "== limits"
printf 'the disk: 4 KB written and flushed:               '
"$commits" fsync "$work/flushes" "$seconds"
for c in 32 128; do
  printf 'the board'"'"'s durable work, SQLite, %3d threads:    ' "$c"
  durable "$commits" "sqlite:$work/durable-$c.sqlite" "$c"
  if [ -n "$pg" ]; then
    "${pg_as[@]}" "$pg_bin/createdb" -h "$pg_dir" -p 5499 -U murvo "durable$c"
    printf 'the board'"'"'s durable work, PostgreSQL, %3d threads:' "$c"
    durable "$commits" "${pg/\/board\?/\/durable$c?}" "$c"
  fi
done
"$fixed" 0 "$threads" >/dev/null 2>&1 &
fixed_pid=$!
sleep 0.5
fixed_port=$(ss -ltnp 2>/dev/null | awk -v p="pid=$fixed_pid," '$0 ~ p {split($4, a, ":"); print a[length(a)]}' | head -1)
printf 'network layer, one fixed body (-c64):              '
load -t4 -c64 -d"${seconds}s" --latency "http://127.0.0.1:$fixed_port/"
kill "$fixed_pid"
wait "$fixed_pid" 2>/dev/null || true
if command -v redis-server >/dev/null; then
  redis_port=$(free_port)
  mkdir -p "$work/redis-data"
  redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$work/redis-data" --appendonly yes \
    --appendfsync always --save "" >"$work/redis-log" 2>&1 &
  redis=$!
  for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.1; done
  for c in 32 128; do
    printf 'Redis, appendfsync always, ZADD + ZREVRANK (-c%d):' "$c"
    redis_load "$c" $((seconds * 40000)) "${redis_post[@]}"
  done
  printf 'Redis, ZREVRANGE of the top 10 (-c64):             '
  redis_load 64 $((seconds * 100000)) "${redis_read[@]}"
  echo "Redis, mixed: ZADD + ZREVRANK from 16 connections and ZREVRANGE from 32, at once"
  settle
  redis-benchmark -h 127.0.0.1 -p "$redis_port" -c 16 -n $((seconds * 30000)) -r 1000000000 --csv "${redis_post[@]}" \
    >"$work/redis-mixed-post" 2>/dev/null &
  poster=$!
  redis-benchmark -h 127.0.0.1 -p "$redis_port" -c 32 -n $((seconds * 60000)) --csv "${redis_read[@]}" \
    >"$work/redis-mixed-get" 2>/dev/null
  wait "$poster" || true
  echo "  posts (-c16): $(redis_figures "$work/redis-mixed-post")"
  echo "  reads (-c32): $(redis_figures "$work/redis-mixed-get")"
  kill "$redis"
  wait "$redis" 2>/dev/null || true
  redis=
else
  echo "(no redis-server: Redis's figures are skipped)"
fi

for db in sqlite postgresql; do
  if [ "$db" = sqlite ]; then
    database=sqlite:$work/board.sqlite
  else
    [ -n "$pg" ] || continue
    database=${pg/\/board\?/\/posts?}
    "${pg_as[@]}" "$pg_bin/createdb" -h "$pg_dir" -p 5499 -U murvo posts
  fi
  echo "== $db"
  start_board "$database"
  echo "memory at rest:                    $(rss "$server")"
  part=1
  for c in 32 128; do
    printf 'verified POST /api/games (-c%d):  ' "$c"
    posts "$c" "$seconds" $part
    part=2
  done
  echo "memory after posts:                $(rss "$server")"
  printf 'GET /api/boards/DATE alone (-c64): '
  load -t4 -c64 -d"${seconds}s" --latency "$url/api/boards/$today"
  echo "memory after reads:                $(rss "$server")"
  echo "mixed, posts from 16 connections and reads from 32 at once:"
  mixed
  stop_board
  if [ "$db" = sqlite ]; then
    database=sqlite:$work/writeback.sqlite
  else
    database=${pg/\/board\?/\/writeback?}
    "${pg_as[@]}" "$pg_bin/createdb" -h "$pg_dir" -p 5499 -U murvo writeback
  fi
  start_board "$database"
  printf 'posts (-c32) beside 2 GB written back: '
  posts_beside_writeback 32 "$seconds" 1
  stop_board
done

if [ -n "$before" ]; then
  echo "== posts side by side: the build of $before, then this one, each on a fresh database, two rounds"
  for db in sqlite postgresql; do
    [ "$db" = postgresql ] && [ -z "$pg" ] && continue
    for round in 1 2; do
      for c in 32 128; do
        for build in before after; do
          name=side-$db-$round-$c-$build
          if [ "$db" = sqlite ]; then
            database=sqlite:$work/$name.sqlite
          else
            "${pg_as[@]}" "$pg_bin/createdb" -h "$pg_dir" -p 5499 -U murvo "${name//-/_}"
            database=${pg/\/board\?/\/${name//-/_}?}
          fi
          [ "$build" = before ] && b=$before/board/murvo-board || b=$board
          printf '%s, round %d, %-6s (-c%d): ' "$db" "$round" "$build" "$c"
          start_board "$database" "$b"
          posts "$c" "$seconds" "$round"
          stop_board
        done
      done
    done
  done
  # The board's durable work alone, the older build's store beside this one's, when it has one.
  if [ -x "$before/bench/murvo-board-commits" ]; then
    echo "== the board's durable work alone side by side: the build of $before, then this one, two rounds"
    for db in sqlite postgresql; do
      [ "$db" = postgresql ] && [ -z "$pg" ] && continue
      for round in 1 2; do
        for c in 32 128; do
          for build in before after; do
            name=durable-$db-$round-$c-$build
            if [ "$db" = sqlite ]; then
              database=sqlite:$work/$name.sqlite
            else
              "${pg_as[@]}" "$pg_bin/createdb" -h "$pg_dir" -p 5499 -U murvo "${name//-/_}"
              database=${pg/\/board\?/\/${name//-/_}?}
            fi
            [ "$build" = before ] && b=$before/bench/murvo-board-commits || b=$commits
            printf '%s, round %d, %-6s (%3d threads): ' "$db" "$round" "$build" "$c"
            durable "$b" "$database" "$c"
          done
        done
      done
    done
  fi
fi

declare -A day
echo "== the rank as a day fills: a day of 1 000, 100 000 and 1 000 000 games (points as random play spreads them)"
echo "   and of 1 000 000 games of one score; a rank read alone, now and as before; then posts (-c32) into each in turn"
for db in sqlite postgresql; do
  [ "$db" = postgresql ] && [ -z "$pg" ] && continue
  for n in 1000 100000 1000000 one; do
    if [ "$db" = sqlite ]; then
      day[$n]=sqlite:$work/day-$n.sqlite
    else
      "${pg_as[@]}" "$pg_bin/createdb" -h "$pg_dir" -p 5499 -U murvo "day$n"
      day[$n]=${pg/\/board\?/\/day$n?}
    fi
    if [ "$n" = one ]; then "$commits" fill "${day[$n]}" 1000000 1; else "$commits" fill "${day[$n]}" "$n" 41; fi
    printf '%s, %7s games: ' "$db" "$n"
    if [ "$n" = one ]; then "$commits" rank "${day[$n]}" 4 1000000 1; else "$commits" rank "${day[$n]}" 4 "$n" 41; fi
  done
  for round in 1 2; do
    for n in 1000 100000 1000000; do
      printf '%s, round %d, %7d games:  ' "$db" "$round" "$n"
      start_board "${day[$n]}"
      posts 32 $(((seconds + 1) / 2)) "$round"
      stop_board
    done
  done
done
pg_cluster_stop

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
