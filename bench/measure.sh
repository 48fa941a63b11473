#!/bin/bash
# Measures whole processes under Xvfb: the installed game during 60 s of play driven by keys,
# the bare SDL floor (murvo-floor) and ltris on its title screen. For each: CPU time as a share
# of one core, peak resident memory, and the time from exec to the first frame presented.
#   bench/measure.sh BENCH_BUILD_DIR [RUNS] [SECONDS]
# BENCH_BUILD_DIR is a tree configured with -DMURVO_BENCHMARKS=ON and installed into its own
# prefix (./setup.sh bench makes one: build/bench). Prints one line a run and, for each
# program, the median and range of every figure.
set -u
build=$(cd "${1:?usage: bench/measure.sh BENCH_BUILD_DIR [RUNS] [SECONDS]}" && pwd)
runs=${2:-5}
seconds=${3:-60}
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
game=$prefix/bin/murvo
floor=$build/bench/murvo-floor
probe=$build/bench/murvo_first_frame.so
ltris=$(command -v ltris || echo /usr/games/ltris)
tmp=$(mktemp -d)
xpid=
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$tmp"' EXIT
for f in "$game" "$floor" "$probe" "$ltris"; do [ -x "$f" ] || [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }; done

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
hz=$(getconf CLK_TCK)

keys() {
  local k=(Left Right Up Down space space space)
  local i
  for ((i = 0; i < $1; i++)); do echo "${k[RANDOM % ${#k[@]}]}"; done
}

# One run: program name, window title, then the command. Prints "cpu rss_kb first_frame_ms".
measure() {
  local name=$1 title=$2
  shift 2
  rm -f "$tmp/first"
  local start
  start=$(date +%s%N)
  HOME=$tmp LD_PRELOAD=$probe MURVO_FIRST_FRAME=$tmp/first SDL_AUDIODRIVER=dummy "$@" >"$tmp/$name.log" 2>&1 &
  local pid=$! win=
  for _ in $(seq 200); do
    win=$(xdotool search --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.05
  done
  [ -n "$win" ] || { echo "$name: no window" >&2; cat "$tmp/$name.log" >&2; kill -9 $pid; return 1; }
  if [ "$name" = game ]; then
    xdotool key --window "$win" s 2>/dev/null
    local end=$((SECONDS + seconds))
    # A key every 100 ms, about what a player presses.
    while [ $SECONDS -lt $end ]; do
      # shellcheck disable=SC2046
      xdotool key --delay 100 --window "$win" $(keys 20) 2>/dev/null
      [ $((RANDOM % 10)) -eq 0 ] && xdotool key --window "$win" s 2>/dev/null
    done
  else
    sleep "$seconds"
  fi
  local now stat ticks wall rss first
  now=$(date +%s%N)
  stat=$(cut -d' ' -f14,15 "/proc/$pid/stat")
  ticks=$((${stat% *} + ${stat#* }))
  rss=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill $pid
  wait $pid 2>/dev/null
  wall=$((now - start))
  first=-1000000
  [ -s "$tmp/first" ] && first=$(($(cat "$tmp/first") - start))
  awk -v t="$ticks" -v hz="$hz" -v w="$wall" -v r="$rss" -v f="$first" \
    'BEGIN { printf "%.4f %d %.1f\n", t / hz / (w / 1e9), r, f / 1e6 }'
}

for name in game floor ltris; do
  case $name in
    game) title=Game cmd=("$game") ;;
    floor) title=Floor cmd=("$floor") ;;
    # A copy, without the setgid bit that makes the loader ignore the first-frame probe.
    ltris) cp "$ltris" "$tmp/ltris-copy" && title=LTris cmd=("$tmp/ltris-copy") ;;
  esac
  : >"$tmp/$name"
  for run in $(seq "$runs"); do
    line=$(measure "$name" "$title" "${cmd[@]}") || continue
    echo "$name run $run: cpu $(echo "$line" | cut -d' ' -f1) of a core, peak rss $(echo "$line" | cut -d' ' -f2) kB, first frame $(echo "$line" | cut -d' ' -f3) ms"
    echo "$line" >>"$tmp/$name"
  done
done

echo
echo "median [min .. max] over $runs runs of $seconds s"
for name in game floor ltris; do
  for col in 1 2 3; do
    sort -g -k$col,$col "$tmp/$name" | awk -v c=$col '{ v[NR] = $c } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s [%s .. %s]  ", m, v[1], v[NR] }'
  done | sed "s/^/$name: cpu, rss kB, first frame ms: /"
  echo
done
for col in 1 2; do
  g=$(sort -g -k$col,$col "$tmp/game" | awk -v c=$col '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }')
  f=$(sort -g -k$col,$col "$tmp/floor" | awk -v c=$col '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }')
  l=$(sort -g -k$col,$col "$tmp/ltris" | awk -v c=$col '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }')
  [ $col = 1 ] && what=cpu || what=rss
  awk -v g="$g" -v f="$f" -v l="$l" -v w=$what 'BEGIN { printf "game / floor %s: %.2f   game / ltris %s: %.2f\n", w, g / f, w, g / l }'
done
