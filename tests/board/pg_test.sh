#!/bin/bash
# The board on PostgreSQL: a throwaway cluster of the test's own, the API's tests, the kill
# test and (where given) the memory test against it, then the cluster stopped and removed.
#   pg_test.sh BOARD_TEST KILL_TEST BOARD GAMES [MEMORY_TEST]
set -euo pipefail
board_test=$1 kill_test=$2 board=$3 games=$4 memory_test=${5:-}
# shellcheck source=tests/board/pg_cluster.sh
. "$(dirname "$0")/pg_cluster.sh"
trap pg_cluster_stop EXIT
status=0
pg_cluster_start || status=$?
[ "$status" -eq 0 ] || exit "$status"
MURVO_BOARD_DATABASE=$pg_url "$board_test"
bash "$kill_test" "$board" "$games" "$pg_url"
[ -z "$memory_test" ] || bash "$memory_test" "$board" "$games" "$pg_url"
