#!/bin/bash
# Nothing acknowledged is lost: games are posted to murvo-board from eight clients at once, the
# server is killed with SIGKILL in the middle, started again on the same database, and every
# game that was answered 201 or 200 must be there.
#   kill_test.sh BOARD GAMES [DATABASE]   DATABASE: a URL for --database (a scratch SQLite file)
set -euo pipefail
board=$1 games=$2
scratch=$(mktemp -d)
database=${3:-sqlite:$scratch/board.sqlite}
server=
cleanup() {
  [ -n "$server" ] && kill -9 "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Starts the server on a free port of 127.0.0.1; sets $server and $port.
start() {
  # It dies with this script, also when ctest kills the script at its timeout. The file the port
  # is read from is there before the server's own shell opens it.
  : >"$scratch/out"
  setpriv --pdeathsig KILL "$board" --port 0 --database "$database" --per-minute 1000000 --threads 8 >"$scratch/out" 2>"$scratch/err" &
  server=$!
  for _ in $(seq 100); do
    port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$scratch/out")
    [ -n "$port" ] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the server did not start"; cat "$scratch/err"; exit 1
}

"$games" "$(date -u +%Y%m%d)" 800 >"$scratch/games"
split -n l/8 -d "$scratch/games" "$scratch/part."
start
# Each client posts its games one after another and notes the id of every one acknowledged;
# once the server is gone its posts fail at once and it stops.
for part in "$scratch"/part.*; do
  (
    while IFS= read -r body; do
      answer=$(curl -s --max-time 10 -w '\n%{http_code}' -H 'Content-Type: application/json' --data-binary "$body" \
        "http://127.0.0.1:$port/api/games") || break
      code=${answer##*$'\n'}
      case $code in
        200|201) echo "$answer" | sed -n 's/.*"id":\([0-9]*\).*/\1/p' >>"$part.acked" ;;
        *) echo "unexpected answer $code: $answer" >>"$scratch/unexpected" ;;
      esac
    done <"$part"
  ) &
done
# The kill comes once a good number of games are in, while the clients are still posting.
for _ in $(seq 600); do
  acked=$( (cat "$scratch"/part.*.acked 2>/dev/null || true) | wc -l)
  [ "$acked" -ge 200 ] && break
  sleep 0.1
done
kill -9 "$server"
wait "$server" 2>/dev/null || true
server=
wait
[ -s "$scratch/unexpected" ] && { echo "FAIL: answers other than 200 and 201:"; head -5 "$scratch/unexpected"; exit 1; }
acked=$(cat "$scratch"/part.*.acked | sort -un)
count=$(echo "$acked" | wc -l)
[ "$count" -ge 200 ] || { echo "FAIL: only $count games were acknowledged before the kill"; exit 1; }

start
lost=0
for id in $acked; do
  code=$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/games/$id")
  [ "$code" = 200 ] || { echo "lost: game $id answers $code"; lost=$((lost + 1)); }
done
kill "$server"
wait "$server" || { echo "FAIL: the server did not stop cleanly on SIGTERM"; exit 1; }
server=
if [ "$lost" -ne 0 ]; then echo "FAIL: $lost of $count acknowledged games lost"; exit 1; fi
echo "ok: all $count games acknowledged before the kill are there after it"
