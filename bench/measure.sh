#!/bin/bash
# Measures whole processes under Xvfb: the installed game during 60 s of play driven by keys, at
# its own size, with --scale 2 and as a seeded game (--seed 42), and a race of two players
# (--race --seed 42, both players' keys); the bare SDL floor (murvo-floor) at both sizes; the floor with
# the game's other libraries and its audio open (murvo-floor-libs); and ltris on its title screen. For each: CPU time as a share of one
# core, peak resident memory, and the time from exec to the first frame presented.
#   bench/measure.sh BENCH_BUILD_DIR [RUNS] [SECONDS]
# MEASURE names the programs to run, some of: game game-2x game-seeded race floor floor-2x
# floor-libs ltris (all of them by default).
# BENCH_BUILD_DIR is a tree configured with -DMURVO_BENCHMARKS=ON and installed into its own
# prefix (./setup.sh bench makes one: build/bench). In each round the seven programs run side by
# side, each under its own X server, so that every round sees the machine at the same speed:
# give it seven free cores. Prints one line a program and round and, for each program, the
# median and range of every figure.
set -u
build=$(cd "${1:?usage: bench/measure.sh BENCH_BUILD_DIR [RUNS] [SECONDS]}" && pwd)
runs=${2:-5}
seconds=${3:-60}
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
game=$prefix/bin/murvo
floor=$build/bench/murvo-floor
floor_libs=$build/bench/murvo-floor-libs
probe=$build/tools/murvo_frame_probe.so
ltris=$(command -v ltris || echo /usr/games/ltris)
read -r -a names <<<"${MEASURE:-game game-2x game-seeded race floor floor-2x floor-libs ltris}"
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$tmp"' EXIT
for f in "$game" "$probe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
done
case " ${names[*]} " in *" floor"*) for f in "$floor" "$floor_libs"; do [ -x "$f" ] || { echo "missing: $f" >&2; exit 1; }; done ;; esac
case " ${names[*]} " in *" ltris "*) [ -x "$ltris" ] || { echo "missing: $ltris" >&2; exit 1; } ;; esac
# A copy, without the setgid bit that makes the loader ignore the frame probe.
[ -x "$ltris" ] && cp "$ltris" "$tmp/ltris-copy"
hz=$(getconf CLK_TCK)

keys() {
  local k=(Left Right Up Down space space space)
  # A race's two players, each at a key every 200 ms: the same keys a second in all.
  [ "${2:-}" = race ] && k=(Left Right Up Down Control_R Control_R Control_R a d w s f f f)
  local i
  for ((i = 0; i < $1; i++)); do echo "${k[RANDOM % ${#k[@]}]}"; done
}

# One run of one program under an X server of its own. Prints "cpu rss_kb first_frame_ms".
measure() {
  local name=$1 title cmd args=()
  case $name in
    game) title=Game cmd=$game ;;
    game-2x) title=Game cmd=$game args=(--scale 2) ;;
    game-seeded) title="Game: deal 42" cmd=$game args=(--seed 42) ;;
    race) title="Game: race, deal 42" cmd=$game args=(--race --seed 42) ;;
    floor) title=Floor cmd=$floor ;;
    floor-2x) title=Floor cmd=$floor args=(2) ;;
    floor-libs) title=Floor cmd=$floor_libs ;;
    ltris) title=LTris cmd=$tmp/ltris-copy ;;
  esac
  local work=$tmp/$name.$BASHPID
  mkdir -p "$work"
  Xvfb -displayfd 3 -screen 0 1024x1100x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  local xpid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
  local start
  start=$(date +%s%N)
  HOME=$work LD_PRELOAD=$probe MURVO_FRAMES=$work/frames SDL_AUDIODRIVER=dummy "$cmd" "${args[@]}" >"$work/log" 2>&1 &
  local pid=$! win=
  for _ in $(seq 200); do
    win=$(xdotool search --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.05
  done
  if [ -z "$win" ]; then
    echo "$name: no window" >&2
    cat "$work/log" >&2
    kill -9 $pid $xpid
    return 1
  fi
  if [ "${name%-*}" = game ] || [ "$name" = game ] || [ "$name" = race ]; then
    local new=s
    [ "$name" = race ] && new=n
    xdotool key --window "$win" $new 2>/dev/null
    local end=$((SECONDS + seconds))
    # A key every 100 ms, about what a player presses.
    while [ $SECONDS -lt $end ]; do
      # shellcheck disable=SC2046
      xdotool key --delay 100 --window "$win" $(keys 20 "$name") 2>/dev/null
      [ $((RANDOM % 10)) -eq 0 ] && xdotool key --window "$win" $new 2>/dev/null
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
  kill $xpid
  wall=$((now - start))
  first=-1000000
  [ -s "$work/frames" ] && first=$(($(head -n 1 "$work/frames") - start))
  awk -v t="$ticks" -v hz="$hz" -v w="$wall" -v r="$rss" -v f="$first" \
    'BEGIN { printf "%.4f %d %.1f\n", t / hz / (w / 1e9), r, f / 1e6 }'
}

for name in "${names[@]}"; do : >"$tmp/$name"; done
for run in $(seq "$runs"); do
  for name in "${names[@]}"; do
    (measure "$name" >"$tmp/$name.now") &
  done
  wait
  for name in "${names[@]}"; do
    [ -s "$tmp/$name.now" ] || continue
    read -r cpu rss first <"$tmp/$name.now"
    echo "round $run, $name: cpu $cpu of a core, peak rss $rss kB, first frame $first ms"
    cat "$tmp/$name.now" >>"$tmp/$name"
  done
done

# The median of column $2 of file $1 (the lower middle of an even count).
median() { sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }

echo
echo "median [min .. max] over $runs rounds of $seconds s"
for name in "${names[@]}"; do
  for col in 1 2 3; do
    sort -g -k$col,$col "$tmp/$name" | awk -v c=$col '{ v[NR] = $c } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s [%s .. %s]  ", m, v[1], v[NR] }'
  done | sed "s/^/$name: cpu, rss kB, first frame ms: /"
  echo
done
# Each ratio: the program, the one it is set beside, and what is compared.
ratio() {
  [ -s "$tmp/$1" ] && [ -s "$tmp/$2" ] || return 0
  awk -v a="$(median "$tmp/$1" "$3")" -v b="$(median "$tmp/$2" "$3")" -v n="$1" -v o="$2" -v w="$4" \
    'BEGIN { printf "%s / %s %s: %.2f   ", n, o, w, a / b }'
}
for col in 1 2; do
  [ $col = 1 ] && what=cpu || what=rss
  for name in floor floor-libs ltris; do ratio game "$name" $col $what; done
  echo
  ratio game-2x game $col $what
  ratio game-2x floor-2x $col $what
  ratio game-seeded game $col $what
  ratio race game-seeded $col $what
  echo
done
