#!/bin/bash
# The board on PostgreSQL: a throwaway cluster of the test's own (Debian's postgresql, run as an
# unprivileged user, on a Unix socket in a scratch folder and no TCP port), then the API's
# tests and the kill test against it, then the cluster stopped and removed.
#   pg_test.sh BOARD_TEST KILL_TEST BOARD GAMES
set -euo pipefail
board_test=$1 kill_test=$2 board=$3 games=$4
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "skipped: no PostgreSQL server (the postgresql package)"; exit 77; }
scratch=$(mktemp -d)
chmod 755 "$scratch"
# initdb refuses root: as root the cluster runs as postgres (or nobody).
as=()
if [ "$(id -u)" -eq 0 ]; then
  user=postgres
  id -u postgres >/dev/null 2>&1 || user=nobody
  chown "$user" "$scratch"
  as=(runuser -u "$user" --)
fi
port=5499
stop() {
  "${as[@]}" "$bin/pg_ctl" -D "$scratch/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap stop EXIT
"${as[@]}" "$bin/initdb" -D "$scratch/data" -A trust -U murvo >"$scratch/initdb.log" 2>&1 ||
  { cat "$scratch/initdb.log"; exit 1; }
"${as[@]}" "$bin/pg_ctl" -D "$scratch/data" -l "$scratch/log" -w -t 60 \
  -o "-k $scratch -p $port -c listen_addresses='' -c max_connections=100" start >/dev/null ||
  { cat "$scratch/log"; exit 1; }
"${as[@]}" "$bin/createdb" -h "$scratch" -p "$port" -U murvo board
url="postgresql://murvo@/board?host=$scratch&port=$port"
MURVO_BOARD_DATABASE=$url "$board_test"
bash "$kill_test" "$board" "$games" "$url"
