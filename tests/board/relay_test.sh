#!/bin/bash
# The race bus on PostgreSQL: a throwaway cluster of the test's own, the bus's cases against it,
# then a board listening while the cluster restarts, which must say so, listen again, send what
# it published meanwhile, and hear what comes after, missing nothing.
#   relay_test.sh RELAY_TEST
set -euo pipefail
relay_test=$1
# shellcheck source=tests/board/pg_cluster.sh
. "$(dirname "$0")/pg_cluster.sh"
watch_log=$(mktemp)
watcher=
finish() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  rm -f "$watch_log"
  pg_cluster_stop
}
trap finish EXIT
status=0
pg_cluster_start || status=$?
[ "$status" -eq 0 ] || exit "$status"
MURVO_RELAY_DATABASE=$pg_url "$relay_test"

# Waits (up to a minute) for a line of the watcher's.
said() {
  local _
  for _ in $(seq 600); do
    grep -qx -- "$1" "$watch_log" && return 0
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.1
  done
  echo "the watching board never said: $1"; cat "$watch_log"; return 1
}
setpriv --pdeathsig KILL "$relay_test" --watch "$pg_url" >"$watch_log" &
watcher=$!
said "heard RACE before"
pg_cluster_restart
said "listening"
said "heard RACE after"
"$relay_test" --send "$pg_url" last
wait "$watcher"
watcher=
echo "the watching board said:"; cat "$watch_log"
# Away while the database restarted, nothing missed (no gap), and what it published meanwhile
# sent once it was back, in its order.
grep -q "^away PostgreSQL: " "$watch_log" || { echo "FAIL: the board did not say it was away"; exit 1; }
! grep -q "^gap" "$watch_log" || { echo "FAIL: a gap told, with the log there to hear from"; exit 1; }
order=$(grep -n -x -e "heard RACE before" -e "heard RACE during" -e "heard RACE after" "$watch_log" | cut -d: -f2-)
[ "$order" = "heard RACE before
heard RACE during
heard RACE after" ] || { echo "FAIL: heard in another order: $order"; exit 1; }
