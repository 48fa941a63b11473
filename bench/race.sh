#!/bin/bash
# Measures the board's live races in one run, side by side: 1 000 races (2 000 players sending
# 10 batches a second) and 2 000 spectators on one board (its CPU and memory, the relay's p50 and
# p99), beside a bare one-thread relay that plays no rules; 10 000 idle WebSockets (the board's
# memory, and a normal client's reads beside them), and 200 races beside them; the opponent's lag
# over a link of 100 ms round trip and of 100 ms each way (tc netem in a network namespace of the
# script's own, on its own veth pair, or where the kernel has no netem the load client's own
# delay on 127.0.0.1); and, given a build from before the network layer changed,
# the API's reads and posts against it with bench/board_net.sh.
#   bench/race.sh BENCH_BUILD_DIR [OLD_BENCH_BUILD_DIR] [SECONDS] [ROUNDS]
# Both trees are configured with -DMURVO_BENCHMARKS=ON and -DCMAKE_BUILD_TYPE=Release. Every
# connection goes to 127.0.0.1 or into the script's namespace, for a bounded time. netem needs
# root (ip netns, tc). The held connections need 10 500 descriptors in the load client and in
# the board: the script raises its open files' limit to the hard one.
set -euo pipefail
usage="usage: bench/race.sh BENCH_BUILD_DIR [OLD_BENCH_BUILD_DIR] [SECONDS] [ROUNDS]"
build=$(cd "${1:?$usage}" && pwd)
old=${2:-}
[ -n "$old" ] && old=$(cd "$old" && pwd)
seconds=${3:-30}
rounds=${4:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
load=$build/bench/murvo-race-load
relay=$build/bench/murvo-race-relay
work=$build/race-bench
rm -rf "$work"
mkdir -p "$work"
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" -ge 10512 ] || { echo "the open files' hard limit is under 10 512"; exit 1; }
server='' ns='' veth=''
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
  [ -n "$veth" ] && ip link del "$veth" 2>/dev/null
  true
}
trap cleanup EXIT

# Starts a board of build $1 on a fresh SQLite file, listening on $2 (127.0.0.1 unless given),
# or the bare relay when $1 is "relay"; sets $server and $port.
start() {
  rm -f "$work"/board.sqlite*
  if [ "$1" = relay ]; then
    "$relay" 0 >"$work/out" 2>"$work/err" &
  else
    "$1/board/murvo-board" --port 0 --address "${2:-127.0.0.1}" --database "sqlite:$work/board.sqlite" \
      --per-minute 1000000000 >"$work/out" 2>"$work/err" &
  fi
  server=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's|.*http://[0-9.]*:\([0-9]*\)/.*|\1|p' "$work/out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/err"; exit 1; }
}

# The server's CPU time so far, in clock ticks (user and system).
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

stop() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
}

# The load client against the server started, with its own arguments; its lines indented.
race_load() {
  "$load" --port "$port" --pid "$server" "$@" 2>&1 | sed 's/^/  /'
}

today=$(date -u +%F)
echo "the machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared with other work)"

for what in board relay; do
  echo "== 1 000 races and 2 000 spectators, $what"
  if [ $what = board ]; then start "$build"; else start relay; fi
  race_load --races 1000 --spectators 2000 --seconds "$seconds" --warmup 3
  stop
done

echo "== 10 000 idle WebSockets, board: its memory, and a normal client reading today's table beside them"
start "$build"
"$load" --port "$port" --pid "$server" --idle 10000 --seconds $((seconds / 2 + 12)) --warmup 1 >"$work/idle" 2>&1 &
loader=$!
for _ in $(seq 1200); do grep -q '^measuring' "$work/idle" && break; sleep 0.1; done
# 10 s of the connections held alone, then the normal client beside them.
before=$(cpu "$server")
sleep 10
after=$(cpu "$server")
wrk -t2 -c8 -d"$((seconds / 2))s" --timeout 2s --latency "http://127.0.0.1:$port/api/boards/$today" >"$work/wrk" 2>&1 || true
wait "$loader" || true
sed 's/^/  /' "$work/idle"
echo "  board's CPU in the 10 s held alone: $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", 100 * t / hz / 10}') % of one core (the rest of the window is the normal client's)"
awk '/Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} /Socket errors/ {e=$0}
     END {printf "  normal client, GET (-c8, 2 s timeout): %.0f /s   p50 %s   p99 %s  %s\n", r, p50, p99, e}' "$work/wrk"
stop

for what in board relay; do
  echo "== 200 races beside 10 000 idle WebSockets, $what"
  if [ $what = board ]; then start "$build"; else start relay; fi
  race_load --races 200 --idle 10000 --seconds $((seconds / 2)) --warmup 2
  stop
done

# The delayed link: netem in a network namespace of the script's own, on its own veth pair (the
# namespace's end is the only way in; the board listens on the other end, and netem delays what
# leaves either), where the kernel has netem; else the load client holds every frame itself.
netem=
if [ "$(id -u)" -eq 0 ] && command -v tc >/dev/null && ip netns add "murvo-race-$$" 2>/dev/null; then
  ns=murvo-race-$$
  veth=mrace$$a
  ip link add "$veth" type veth peer name "mrace$$b"
  ip link set "mrace$$b" netns "$ns"
  ip addr add 10.213.77.1/30 dev "$veth"
  ip link set "$veth" up
  ip netns exec "$ns" ip addr add 10.213.77.2/30 dev "mrace$$b"
  ip netns exec "$ns" ip link set "mrace$$b" up
  ip netns exec "$ns" ip link set lo up
  if tc qdisc replace dev "$veth" root netem delay 1ms 2>"$work/tc"; then
    netem=yes
  else
    echo "(netem: $(cat "$work/tc") — this kernel has no netem: the load client holds each frame instead)"
    ip netns del "$ns"
    ns=
    ip link del "$veth" 2>/dev/null || true
    veth=
  fi
fi
for one_way in 50 100; do
  echo "== the opponent's lag: $one_way ms each way ($((one_way * 2)) ms round trip), 20 races and 40 spectators"
  if [ -n "$netem" ]; then
    tc qdisc replace dev "$veth" root netem delay "${one_way}ms" limit 100000
    ip netns exec "$ns" tc qdisc replace dev "mrace$$b" root netem delay "${one_way}ms" limit 100000
    start "$build" 10.213.77.1
    ip netns exec "$ns" "$load" --host 10.213.77.1 --port "$port" --pid "$server" --races 20 --spectators 40 \
      --seconds $((seconds / 2)) --warmup 2 2>&1 | sed 's/^/  /'
  else
    start "$build"
    race_load --races 20 --spectators 40 --seconds $((seconds / 2)) --warmup 2 --delay-ms "$one_way"
  fi
  stop
done
if [ -n "$ns" ]; then
  ip netns del "$ns"
  ns=
  ip link del "$veth" 2>/dev/null || true
  veth=
fi

if [ -n "$old" ]; then
  echo "== the API beside the board from before the network layer changed ($old)"
  bash "$here/bench/board_net.sh" "$build" "$old" "$((seconds / 3))" "$rounds"
fi
