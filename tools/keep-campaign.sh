#!/bin/bash
# The kill -9 campaign against the kept files: KILLS times (default 200), one or two writers of
# the game-over files (the scores under their lock, the settings, a 200 KB replay) in one folder,
# killed with SIGKILL at a random moment 0 to 150 ms in; after each kill, what the folder holds is
# checked against what the writers said they had kept, and the next round's writers start over
# the leftovers. Bounded: a round lasts well under a second.
#   tools/keep-campaign.sh STRESS [KILLS]    STRESS is build/test/tools/murvo-keep-stress
set -u
stress=${1:?usage: keep-campaign.sh STRESS [KILLS]}
kills=${2:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
folder=$tmp/murvo
mkdir -p "$folder"
base=$(($(date +%s%N) / 1000))
declare -A tally=([old]=0 [new]=0 [none]=0 [corrupt]=0 [lost]=0)
left_most=0 left_at_end=0 rounds=0 logs=()
while [ "$rounds" -lt "$kills" ]; do
  rounds=$((rounds + 1))
  # Every fourth round, two writers at once, and both killed.
  writers=1
  [ $((rounds % 4)) -eq 0 ] && writers=2
  pids=()
  for w in $(seq "$writers"); do
    log=$tmp/log.$rounds.$w
    logs+=("$log")
    "$stress" write "$folder" "$base" >"$log" 2>>"$tmp/errors" &
    pids+=($!)
  done
  sleep "0.$(printf %03d $((RANDOM % 150)))"
  kill -9 "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
  read -r said left < <("$stress" check "$folder" "${logs[@]}")
  tally[$said]=$((tally[$said] + 1))
  [ "$left" -gt "$left_most" ] && left_most=$left
  [ "$said" = corrupt ] || [ "$said" = lost ] && { echo "round $rounds: $said"; ls -la "$folder"; }
done
# One last writer run to its first write's end: it removes what the dead ones left.
"$stress" write "$folder" "$base" >"$tmp/log.last" 2>>"$tmp/errors" &
last=$!
for _ in $(seq 200); do grep -q '^kept' "$tmp/log.last" && break; sleep 0.05; done
kill -9 "$last"
wait "$last" 2>/dev/null
read -r _ left_at_end < <("$stress" check "$folder" "${logs[@]}" "$tmp/log.last")
echo "kills: $((kills + kills / 4)) in $kills rounds ($((kills / 4)) rounds of two writers at once)"
echo "scores: ${tally[old]} old, ${tally[new]} new, ${tally[none]} not yet written, ${tally[corrupt]} corrupt, ${tally[lost]} lost"
echo "temporary files: at most $left_most left by the kills, $left_at_end after the next write"
[ -s "$tmp/errors" ] && { echo "the writers said:"; sort "$tmp/errors" | uniq -c | head; }
[ "${tally[corrupt]}" -eq 0 ] && [ "${tally[lost]}" -eq 0 ]
