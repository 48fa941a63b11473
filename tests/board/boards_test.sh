#!/bin/bash
# Boards sharing one PostgreSQL race through it: a throwaway cluster of the test's own, three
# boards on it, two players and a spectator, each on another board.
#   boards_test.sh BOARD RACE_CLIENT
set -euo pipefail
# shellcheck source=tests/board/pg_cluster.sh
. "$(dirname "$0")/pg_cluster.sh"
trap pg_cluster_stop EXIT
status=0
pg_cluster_start || status=$?
[ "$status" -eq 0 ] || exit "$status"
python3 "$(dirname "$0")/boards_test.py" "$1" "$2" "$pg_url"
