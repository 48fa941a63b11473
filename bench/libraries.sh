#!/bin/bash
# What the game maps and holds before a network or a notification is needed, against another
# build of the game, one after the other in rounds: the libraries mapped, the private memory
# (smaps_rollup: clean and dirty) at the help screen and after 3 s of play, and the time from
# exec to the first frame, each with no board named, with a board named and nothing to send,
# and with a board and a game left waiting, which goes to it at the start.
#   bench/libraries.sh BUILD OTHER_PREFIX [ROUNDS]
# BUILD is a build tree of this game with its install prefix inside (it gives the game, the
# frame probe, murvo-board and murvo-seeded-game); OTHER_PREFIX the install prefix of the
# other build, such as the game before a change. Prints a line a run and the medians.
set -u
build=$(cd "$1" && pwd)
other=$(cd "$2" && pwd)
rounds=${3:-5}
probe=$build/tools/murvo_frame_probe.so
board=$build/board/murvo-board
seeded=$build/tools/murvo-seeded-game
tmp=$(mktemp -d)
bpid=
trap '[ -n "$bpid" ] && kill $bpid; rm -rf "$tmp"' EXIT

"$board" --port 0 --database "sqlite:$tmp/board.sqlite" >"$tmp/board.out" 2>&1 &
bpid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's|.*serving on \(http://[^ ]*\)$|\1|p' "$tmp/board.out")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "the board did not start" >&2; exit 1; }
day=$(date -u +%F)
seed=$(printf %s "$day" | python3 -c 'import sys
h = 2166136261
for b in sys.stdin.buffer.read(): h = ((h ^ b) * 16777619) & 0xffffffff
print(h)')

# private_kb PID: private clean and dirty memory, in kB.
private_kb() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }
libraries() { grep -oE '/[^ ]*\.so[.0-9]*$' "/proc/$1/maps" | sort -u | wc -l; }

# One run: run GAME CONFIG N; prints "libs_help private_help_kb libs_play private_play_kb first_ms".
run() {
  local game=$1 config=$2 n=$3 work=$tmp/$2.$n.$RANDOM
  mkdir -p "$work/config/murvo" "$work/data/murvo"
  case $config in
    board | post) printf 'murvo-settings 1\nboard %s\nplayer ann\n' "$url" >"$work/config/murvo/settings" ;;
  esac
  if [ "$config" = post ]; then
    printf 'murvo-world 1\npost %s ann %s\n' "$url" "$("$seeded" "$seed" --date "${day//-/}" --commands $((n * 7 + 20)) --link 2>/dev/null)" \
      >"$work/data/murvo/world"
  fi
  Xvfb -displayfd 3 -screen 0 640x600x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  local xpid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
  local start pid win=
  start=$(date +%s%N)
  XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config LD_PRELOAD=$probe MURVO_FRAMES=$work/frames \
    SDL_AUDIODRIVER=dummy "$game" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    win=$(xdotool search --name '^Game$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "no window: $(cat "$work/log")" >&2; kill -9 $pid $xpid; return 1; }
  # The help screen, once a waiting game has had the time to go.
  sleep 2
  [ "$config" = post ] && ! grep -q '^Posted' "$work/log" && echo "$config: the waiting game did not go" >&2
  local lh ph lp pp first
  lh=$(libraries $pid)
  ph=$(private_kb $pid)
  xdotool key --window "$win" s 2>/dev/null
  for _ in $(seq 3); do xdotool key --delay 100 --window "$win" Left Right space Up Down space h l space j 2>/dev/null; done
  lp=$(libraries $pid)
  pp=$(private_kb $pid)
  kill $pid
  wait $pid 2>/dev/null
  kill $xpid
  first=$((($(head -n 1 "$work/frames") - start) / 1000000))
  echo "$lh $ph $lp $pp $first"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] " [" v[1] " - " v[NR] "]" }'; }

for config in none board post; do
  for which in other this; do : >"$tmp/$which.$config"; done
done
for n in $(seq "$rounds"); do
  for config in none board post; do
    for which in other this; do
      game=$build/prefix/bin/murvo
      [ $which = other ] && game=$other/bin/murvo
      line=$(run "$game" $config "$n") || exit 1
      echo "round $n, $which, $config: libraries help / private kB help / libraries play / private kB play / first frame ms: $line"
      echo "$line" >>"$tmp/$which.$config"
    done
  done
done
for config in none board post; do
  for which in other this; do
    printf '%s, %s:' "$which" "$config"
    for col in 1 2 3 4 5; do printf ' | %s' "$(cut -d' ' -f$col "$tmp/$which.$config" | median)"; done
    echo
  done
done
