#!/bin/bash
# Bodies through the real HTTP layer: a body is read as the bytes sent whatever its Content-Type
# says, so a form, a multipart body or a big one is judged by its size and by being JSON, and a
# body that is not JSON gets 415, never a size it does not have.
#   bodies_test.sh BOARD GAMES [DATABASE]   DATABASE: a URL for --database (a scratch SQLite file)
set -euo pipefail
board=$1 games=$2
scratch=$(mktemp -d)
database=${3:-sqlite:$scratch/board.sqlite}
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The file the port is read from is there before the server's own shell opens it; the server
# dies with this script, also when ctest kills the script at its timeout.
: >"$scratch/out"
setpriv --pdeathsig KILL "$board" --port 0 --database "$database" --per-minute 1000000 --threads 4 \
  >"$scratch/out" 2>"$scratch/err" &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$scratch/out")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the server did not start"; cat "$scratch/err"; exit 1; }
url=http://127.0.0.1:$port/api/games

"$games" 0 2 >"$scratch/games"
sed -n 1p "$scratch/games" >"$scratch/game1"
sed -n 2p "$scratch/games" >"$scratch/game2"
# 40 KB of a form, as curl -d sends it; 70 KB, over the 64 KB the board takes.
head -c 40000 /dev/zero | tr '\0' A | sed 's/^/name=x\&replay=/' >"$scratch/form"
head -c 70000 /dev/zero | tr '\0' A >"$scratch/big"

failed=0
# Posts with curl's ARGS; the answer must have STATUS and, when given, hold TEXT.
expect() {
  local what=$1 status=$2 text=$3
  shift 3
  local answer code
  answer=$(curl -s --max-time 10 -w '\n%{http_code}' "$@" "$url")
  code=${answer##*$'\n'}
  answer=${answer%$'\n'*}
  if [ "$code" != "$status" ] || [[ "$answer" != *"$text"* ]]; then
    echo "FAIL: $what: $code $answer (wanted $status with '$text')"
    failed=1
  fi
}
expect "a 40 KB form" 415 "not JSON" --data-binary @"$scratch/form"
expect "a 40 KB multipart form" 415 "not JSON" -F name=x -F replay=@"$scratch/form"
expect "70 KB as JSON" 413 "64 KB" -H 'Content-Type: application/json' --data-binary @"$scratch/big"
expect "70 KB as a form" 413 "64 KB" --data-binary @"$scratch/big"
expect "70 KB as a multipart form" 413 "64 KB" -F name=x -F replay=@"$scratch/big"
expect "70 KB in chunks" 413 "64 KB" -H 'Transfer-Encoding: chunked' --data-binary @"$scratch/big"
expect "a game sent as a form" 201 '"rank"' --data-binary @"$scratch/game1"
expect "a game sent as JSON" 201 '"tied"' -H 'Content-Type: application/json' --data-binary @"$scratch/game2"
[ "$failed" -eq 0 ] && echo "every body judged by its size and by being JSON"
exit "$failed"
