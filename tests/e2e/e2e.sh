#!/bin/bash
# The installed game end to end, in a real window on its own Xvfb server, driven with xdotool,
# looked at through screenshots and listened to through SDL's disk audio driver.
#   e2e.sh CASE    CASE is play, quit, faults, sound, music, period, storm, options, nodisplay,
#                  scale, fullscreen, wait, replay, seeded, world, race, online or smoke (a short round: window, help screen, a deal,
#                  Escape); longplay plays for MINUTES (default 10) and gif records play for the
#                  README; both are run by hand
# The environment names the installed game and the helpers:
#   GAME     the installed murvo          DATA   its data directory
#   CHECK    murvo-shotcheck              XCLOSE murvo-xclose
#   PROBE    the frame probe, for period, options, scale, fullscreen and replay
#   FAULTS   the SDL faults library, for fullscreen and wait
#   DUMP     the headless replay dump, and NOTICE murvo-notice-probe, for seeded
#   BOARD    murvo-board, and SEEDED murvo-seeded-game, for world, race and online
#   ENTRY    the desktop entry, for play  VERSION the project's version, for options
#   SHOTS    where play writes its four screenshots (default: a temporary directory)
#   GIF      the file that gif writes
#   WRAP     a command to run the game under, such as valgrind (optional)
set -u
: "${GAME:?}" "${DATA:?}" "${CHECK:?}" "${XCLOSE:?}"
DATA=${DATA%/}
tmp=$(mktemp -d)
xpid= gpid= win= failures=0 moved= case_name=
# Games and servers a case runs beside the one game of $gpid, killed with it.
others=()

cleanup() {
  [ -n "$gpid" ] && kill -9 "$gpid" 2>/dev/null
  local p
  for p in "${others[@]}"; do kill -9 "$p" 2>/dev/null; done
  # What the failing case saw stays in the working directory, for a look.
  if [ "$failures" -gt 0 ] && ls "$tmp"/*.png >/dev/null 2>&1; then
    mkdir -p "e2e-failed-${case_name}" && cp "$tmp"/*.png "e2e-failed-${case_name}/"
  fi
  [ -n "$moved" ] && restore
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Starts a server of its own, with a screen of the given size (640x600 unless said).
start_x() {
  # -noreset: a server that resets when its last client leaves refuses the next one for a while.
  Xvfb -displayfd 3 -screen 0 "${1:-640x600}x24" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xpid=$!
  for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    sleep 0.1
  done
  [ -s "$tmp/display" ] || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
  export DISPLAY=":$(cat "$tmp/display")"
}

# Starts the game with the given environment settings, and after a -- its arguments; its streams
# go to $tmp/out and $tmp/err. What it keeps goes to $tmp/data and $tmp/config unless said.
start_game() {
  local settings=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do settings+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  # After the caller's, since env takes its options (-u) first.
  case " ${settings[*]}" in *" XDG_DATA_HOME="*) ;; *) settings+=("XDG_DATA_HOME=$tmp/data") ;; esac
  case " ${settings[*]}" in *" XDG_CONFIG_HOME="*) ;; *) settings+=("XDG_CONFIG_HOME=$tmp/config") ;; esac
  # shellcheck disable=SC2086
  env "${settings[@]}" ${WRAP:-} "$GAME" "$@" >"$tmp/out" 2>"$tmp/err" &
  gpid=$!
  win=
}

# Waits for the game's window, titled "Game" unless a pattern says otherwise; fails if the game
# ends first or no window comes in 10 s (60 s when the game runs under a wrapper such as valgrind).
find_window() {
  local tries=100 title=${1:-^Game\$}
  [ -n "${WRAP:-}" ] && tries=600
  for _ in $(seq $tries); do
    win=$(xdotool search --name "$title" 2>/dev/null | head -1)
    [ -n "$win" ] && return 0
    kill -0 "$gpid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits up to 10 s (60 s under a wrapper) for the game to end and checks its exit status.
expect_exit() {
  local want=$1 what=$2 status tries=100
  [ -n "${WRAP:-}" ] && tries=600
  for _ in $(seq $tries); do
    kill -0 "$gpid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$gpid" 2>/dev/null; then
    fail "$what: still running after 10 s"
    kill -9 "$gpid"
  fi
  wait "$gpid"
  status=$?
  gpid=
  [ "$status" -eq "$want" ] && ok "$what: exit status $status" || fail "$what: exit status $status, not $want"
}

key() { xdotool key --window "$win" "$@" 2>/dev/null; }
geometry() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p'; }
# Checks the window's size: window_is WxH WHAT.
window_is() {
  local now
  now=$(geometry)
  [ "$now" = "$1" ] && ok "$2: the window is $1" || fail "$2: the window is $now, not $1"
}
point() { xdotool mousemove --window "$win" "$1" "$2" 2>/dev/null; }
shot() { xwd -id "$win" -silent | convert xwd:- "png:$tmp/$1.png"; }
check() {
  local what=$1
  shift
  local said
  if said=$("$CHECK" "$@" 2>&1); then ok "$what ($said)"; else fail "$what ($said)"; fi
}
# Takes shot NAME until the shotcheck test after it holds, for 10 s at most: wait_for_shot NAME
# CHECK-ARGS...; false when it never did.
wait_for_shot() {
  local name=$1
  shift
  for _ in $(seq 50); do
    shot "$name"
    "$CHECK" "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
# Takes shot NAME until its board shows at least MIN blocks in its bottom twelve rows, for 10 s
# at most, and prints the blocks of the last: wait_for_blocks NAME MIN.
wait_for_blocks() {
  local n=0
  for _ in $(seq 50); do
    shot "$1"
    n=$("$CHECK" board "$tmp/$1.png" "$DATA/img/game.png" | tail -n 12 | tr -cd '1-6' | wc -c)
    [ "$n" -ge "$2" ] && break
    sleep 0.2
  done
  echo "$n"
}
# A deal that ends soon: left alone, its blocks reach the top in 649 ticks (26 s), against some
# 1900 for most deals.
SHORT_SEED=2952
# Sheet regions, by their place in the table.
RECT_PROMPT=1 RECT_EMPTY=16 RECT_PAUSED=17 RECT_DIGIT=18 RECT_GAME_OVER=28

# True when the shot shows a score other than 0: some place holds a digit 1 to 9.
score_shown() {
  local place d
  for place in 0 32 64 96 128 160; do
    for d in 1 2 3 4 5 6 7 8 9; do
      "$CHECK" region "$tmp/$1.png" "$DATA/img/game.png" $((RECT_DIGIT + d)) "$place" 0 >/dev/null && return 0
    done
  done
  return 1
}

# Swaps two blocks whose exchange makes a run, and checks that the run bursts.
make_a_clear() {
  local at=
  point 100 5
  # A board may offer no such swap for a while, until new blocks come.
  for _ in $(seq 40); do
    sleep 0.3
    shot before
    at=$("$CHECK" swap "$tmp/before.png" "$DATA/img/game.png") && break
    at=
    sleep 0.7
  done
  if [ -z "$at" ]; then
    fail "no swap on the board makes a run:"
    "$CHECK" board "$tmp/before.png" "$DATA/img/game.png"
    return
  fi
  # shellcheck disable=SC2086
  point $at
  xdotool click 1 2>/dev/null # through XTEST: a click sent to the window is not taken
  point 100 5
  # The run may form only once the moved block has fallen: look for bursting cells for 2 s.
  local _ seen=
  for _ in $(seq 10); do
    sleep 0.2
    shot burst
    if "$CHECK" board "$tmp/burst.png" "$DATA/img/game.png" | sed -n '2,16p' | grep -q '?'; then
      seen=1
      break
    fi
  done
  if [ -n "$seen" ]; then
    ok "the swap at $at bursts"
  else
    fail "the swap at $at did not burst; before and after:"
    "$CHECK" board "$tmp/before.png" "$DATA/img/game.png"
    "$CHECK" board "$tmp/burst.png" "$DATA/img/game.png"
  fi
}

# The media files and the ways they can be broken, for the faults case.
put_aside() {
  moved=$1
  mv "$DATA/$1" "$tmp/aside"
}
restore() {
  rm -rf "${DATA:?}/$moved"
  mv "$tmp/aside" "$DATA/$moved"
  moved=
}
break_file() {
  local file=$1 how=$2
  put_aside "$file"
  case $how in
    missing) ;;
    empty) : >"$DATA/$file" ;;
    truncated) head -c 300 "$tmp/aside" >"$DATA/$file" ;;
    other) case $file in *.png) cp "$DATA/wav/start.wav" "$DATA/$file" ;; *) cp "$DATA/img/icon.png" "$DATA/$file" ;; esac ;;
    directory) mkdir "$DATA/$file" ;;
  esac
}

# A game played, paused and left to pile up to its game over. The deal is seed 2952's, whose
# blocks reach the top in about 26 s of play rather than a clock's deal's minute and more.
case_play() {
  local shots=${SHOTS:-$tmp}
  start_x
  start_game SDL_AUDIODRIVER=dummy -- --seed "$SHORT_SEED"
  find_window "^Game: deal $SHORT_SEED\$" || { fail "no window"; cat "$tmp/err"; return; }
  local geometry
  geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
  [ "$geometry" = 195x515 ] && ok "window 195x515" || fail "window is $geometry"
  if [ -n "${ENTRY:-}" ]; then
    # Docks tie a window to its desktop entry, and so to its icon, by the window's class.
    local class wm_class
    class=$(sed -n 's/^StartupWMClass=//p' "$ENTRY")
    wm_class=$(xprop -id "$win" WM_CLASS 2>/dev/null)
    case $wm_class in *"\"$class\""*) ok "the window's class is the entry's $class" ;; *) fail "the entry says '$class', the window $wm_class" ;; esac
  fi
  wait_for_shot help picture "$tmp/help.png" "$DATA/img/help.png"
  check "the help screen shows the help picture" picture "$tmp/help.png" "$DATA/img/help.png"

  key s
  point 100 5
  # The dealt blocks fall into place over a couple of seconds, longer on a busy machine.
  local board blocks
  for _ in $(seq 50); do
    sleep 0.2
    shot play
    board=$("$CHECK" board "$tmp/play.png" "$DATA/img/game.png")
    blocks=$(echo "$board" | tail -n 12 | tr -cd '1-6' | wc -c)
    [ "$blocks" -ge 20 ] && break
  done
  [ "$blocks" -ge 20 ] && ok "a game in play shows $blocks blocks" || { fail "only $blocks blocks:"; echo "$board"; }
  make_a_clear
  sleep 1
  shot scored
  score_shown scored && ok "the score counted" || fail "the score shows 0 after a clear"

  point 100 5
  # Paused, the board shows nothing but the score label while it flies: once it has flown off,
  # however long a busy machine makes that, the paused board is empty.
  local tries
  for tries in $(seq 60); do
    key p
    wait_for_shot paused region "$tmp/paused.png" "$DATA/img/game.png" $RECT_PAUSED 32 128 || break
    board=$("$CHECK" board "$tmp/paused.png" "$DATA/img/game.png" | sed -n '6,16p')
    [ "$(echo "$board" | tr -d '.\n')" = "" ] && break
    key p
    sleep 0.5
  done
  check "the pause banner" region "$tmp/paused.png" "$DATA/img/game.png" $RECT_PAUSED 32 128
  [ "$(echo "$board" | tr -d '.\n')" = "" ] && ok "the paused board is empty (try $tries)" || { fail "the paused board shows:"; echo "$board"; }
  key p

  # Nobody plays: the blocks pile up to the top.
  local over=
  for _ in $(seq 90); do
    sleep 2
    shot over
    if "$CHECK" region "$tmp/over.png" "$DATA/img/game.png" $RECT_GAME_OVER 0 128 >/dev/null; then
      over=1
      break
    fi
  done
  if [ -n "$over" ]; then
    ok "game over"
    check "the prompt under the game-over banner" region "$tmp/over.png" "$DATA/img/game.png" $RECT_PROMPT 0 192
    local said points
    said=$(grep '^Game over: ' "$tmp/out")
    points=$(echo "$said" | sed -n 's/^Game over: \([0-9]*\) points.*/\1/p')
    case $said in
      "Game over: "*" points, a new best!" | "Game over: 0 points.") ok "at game over: '$said'" ;;
      *) fail "at game over: said '$said'" ;;
    esac
    said=$(XDG_DATA_HOME="$tmp/data" "$GAME" --scores)
    if [ "${points:-0}" -gt 0 ]; then
      case $said in " 1. "*" $points points "*) ok "--scores: '$said'" ;; *) fail "--scores: '$said'" ;; esac
    else
      case $said in "No scores yet"*) ok "--scores: '$said'" ;; *) fail "--scores: '$said'" ;; esac
    fi
    [ -s "$tmp/data/murvo/last.replay" ] && ok "the game's replay is kept" || fail "no replay kept"
  else
    fail "no game over after 180 s"
  fi
  key Escape
  expect_exit 0 "Escape after game over"
  [ "$shots" != "$tmp" ] && cp "$tmp/help.png" "$tmp/play.png" "$tmp/paused.png" "$tmp/over.png" "$shots/"
  [ -s "$tmp/err" ] && { echo "standard error:"; cat "$tmp/err"; }
}

case_quit() {
  start_x
  local how
  for how in title running paused close; do
    start_game SDL_AUDIODRIVER=dummy
    find_window || { fail "$how: no window"; continue; }
    sleep 0.3
    case $how in
      title) key Escape ;;
      running) key s; sleep 0.3; key Escape ;;
      paused) key s; key p; sleep 0.3; key Escape ;;
      close) key s; sleep 0.3; "$XCLOSE" "$win" ;;
    esac
    expect_exit 0 "quit from $how"
  done
}

# Each broken file ends as the game's failure table says: a fatal message and status 1, a
# reported one and play on, or silence.
case_faults() {
  start_x
  local file how want
  for file in img/game.png img/background.png img/help.png wav/start.wav wav/fall.wav wav/earthquake.wav \
    mp3/track-01.mp3 img/icon.png; do
    local hows="missing empty truncated other directory"
    for how in $hows; do
      break_file "$file" "$how"
      start_game SDL_AUDIODRIVER=dummy
      case $file in
        img/icon.png) want="" ;;
        mp3/*) want="Can't load music: " ;;
        wav/*) want="Error loading wav: " ;;
        *) want="Can't load image '$DATA/$file': " ;;
      esac
      case $file in
        img/icon.png | mp3/*)
          if find_window; then
            sleep 0.3
            key Escape
            expect_exit 0 "$file $how: plays on"
          else
            fail "$file $how: no window"
          fi
          local said
          said=$(cat "$tmp/out")
          # An MP3 cut short still begins as music and plays what it holds.
          [ "$file$how" = mp3/track-01.mp3truncated ] && [ -z "$said" ] && want=""
          if [ -z "$want" ]; then
            [ -z "$said" ] && [ ! -s "$tmp/err" ] && ok "$file $how: not a word" || fail "$file $how: said '$said' $(cat "$tmp/err")"
          else
            case $said in "$want"*) ok "$file $how: '$said'" ;; *) fail "$file $how: said '$said'" ;; esac
          fi
          ;;
        *)
          expect_exit 1 "$file $how"
          local said
          said=$(cat "$tmp/err")
          [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$file $how: more than one line on standard error"
          case $said in "$want"*) ok "$file $how: '$said'" ;; *) fail "$file $how: said '$said', not '$want...'" ;; esac
          ;;
      esac
      restore
    done
  done

  # No video driver to open a window with.
  start_game SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=murvo-no-such-driver
  expect_exit 1 "no video"
  case $(cat "$tmp/err") in "Can't convert image to display format: "*) ok "no video: '$(cat "$tmp/err")'" ;; *) fail "no video: said '$(cat "$tmp/err")'" ;; esac

  start_game SDL_AUDIODRIVER=murvo-no-such-driver
  if find_window; then
    sleep 0.3
    key minus equal m equal s
    sleep 0.3
    # Into a file the line must come as it happens, not when the game ends.
    case $(cat "$tmp/out") in "No audio: "*) ok "no audio device: said at once" ;; *) fail "no audio device: nothing said while it runs" ;; esac
    key Escape
    expect_exit 0 "no audio device: plays on"
    case $(cat "$tmp/out") in "No audio: "*) ok "no audio device: '$(cat "$tmp/out")'" ;; *) fail "no audio device: said '$(cat "$tmp/out")'" ;; esac
  else
    fail "no audio device: no window"
  fi

  # The machine's own sound, whatever it is: the game says one line at most, and only its own.
  start_game -u SDL_AUDIODRIVER
  if find_window; then
    sleep 0.3
    key Escape
    expect_exit 0 "the machine's own sound: plays on"
    local said
    said=$(cat "$tmp/out")
    case $said in "" | "No audio: "*) ok "the machine's own sound: '$said'" ;; *) fail "the machine's own sound: said '$said'" ;; esac
    [ ! -s "$tmp/err" ] && ok "the machine's own sound: nothing on standard error" || { fail "the machine's own sound: on standard error:"; cat "$tmp/err"; }
  else
    fail "the machine's own sound: no window"
  fi
}

# Without the music, the title screen is silent; a new game and a clear are heard.
case_sound() {
  start_x
  put_aside mp3/track-01.mp3
  start_game SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/audio.raw" SDL_DISKAUDIODELAY=46
  find_window || { fail "no window"; cat "$tmp/err"; return; }
  sleep 1
  local size peak
  size=$(stat -c %s "$tmp/audio.raw")
  peak=$("$CHECK" peak "$tmp/audio.raw" 0 "$size")
  [ "$size" -gt 0 ] && [ "${peak#peak 0 }" != "$peak" ] && ok "the title screen is silent ($peak)" || fail "the title screen: $peak"
  key s
  sleep 0.5
  peak=$("$CHECK" peak "$tmp/audio.raw" "$size")
  [ "$(echo "$peak" | cut -d' ' -f2)" -gt 1000 ] && ok "a new game is heard ($peak)" || fail "a new game: $peak"
  sleep 2.5
  size=$(stat -c %s "$tmp/audio.raw")
  make_a_clear
  sleep 0.3
  peak=$("$CHECK" peak "$tmp/audio.raw" "$size")
  [ "$(echo "$peak" | cut -d' ' -f2)" -gt 1000 ] && ok "a clear is heard ($peak)" || fail "a clear: $peak"
  key Escape
  expect_exit 0 "Escape"
  restore
}

# The music on the title screen, where nothing else sounds: minus steps it down to silence,
# equals back up, and m mutes it.
case_music() {
  start_x
  start_game SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/audio.raw" SDL_DISKAUDIODELAY=46
  find_window || { fail "no window"; cat "$tmp/err"; return; }
  sleep 0.5
  # The loudest sample played in the second after the keys, once the mixer has taken them.
  heard() {
    # Apart in time: SDL takes a key pressed again at once after its release for the key's
    # own repeat, and drops the pair.
    [ $# -gt 0 ] && xdotool key --delay 150 --window "$win" "$@" 2>/dev/null
    sleep 0.3
    local size
    size=$(stat -c %s "$tmp/audio.raw")
    sleep 1
    "$CHECK" peak "$tmp/audio.raw" "$size" | cut -d' ' -f2
  }
  local loud
  loud=$(heard)
  [ "$loud" -gt 1000 ] && ok "the music plays ($loud)" || fail "the music: peak $loud"
  loud=$(heard minus minus minus minus minus minus minus)
  [ "$loud" -lt 100 ] && ok "seven steps down: silence ($loud)" || fail "seven steps down: peak $loud"
  loud=$(heard equal equal equal)
  [ "$loud" -gt 300 ] && ok "three steps up: heard again ($loud)" || fail "three steps up: peak $loud"
  loud=$(heard m)
  [ "$loud" -lt 100 ] && ok "m mutes it ($loud)" || fail "m: peak $loud"
  key Escape
  expect_exit 0 "Escape"
}

# A frame for every tick, one tick every 40 ms: the gaps between the frames the game presents
# over four seconds, counted by the preloaded probe. The median stands a busy machine's stalls.
case_period() {
  : "${PROBE:?}"
  start_x
  start_game SDL_AUDIODRIVER=dummy LD_PRELOAD="$PROBE" MURVO_FRAMES="$tmp/frames" \
    ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
  find_window || { fail "no window"; cat "$tmp/err"; return; }
  key s
  sleep 4
  key Escape
  expect_exit 0 "Escape"
  local said
  said=$(frame_gaps)
  local frames=${said% *} median=${said#* }
  [ "$median" -ge 33 ] && [ "$median" -le 46 ] && ok "$frames frames, a median $median ms apart" ||
    fail "$frames frames, a median $median ms apart, not 40"
}

# The command line as one table: what each asks, the exit status, the first line of standard
# output and the first of standard error; every refusal then says how to get help, and none of
# them, nor the help or the version, sets a video mode or needs a display.
case_options() {
  : "${PROBE:?}" "${VERSION:?}"
  local usage="Usage: murvo [OPTION]..." try="Try 'murvo --help'."
  local table=(
    "--help|0|$usage|"
    "--version|0|murvo $VERSION|"
    "--scale 6 --help|0|$usage|"
    "--scale=1 --fullscreen --version|0|murvo $VERSION|"
    "--fullscreen --scale 3 --help|0|$usage|"
    "--bogus|2||murvo: unknown option '--bogus'"
    "--help --bogus|2||murvo: unknown option '--bogus'"
    "-h|2||murvo: unknown option '-h'"
    "play|2||murvo: unexpected argument 'play'"
    "--scale|2||murvo: a value is missing after '--scale'"
    "--scale 0|2||murvo: --scale takes a whole number from 1 to 6, not '0'"
    "--scale 7|2||murvo: --scale takes a whole number from 1 to 6, not '7'"
    "--scale -2|2||murvo: --scale takes a whole number from 1 to 6, not '-2'"
    "--scale 2x|2||murvo: --scale takes a whole number from 1 to 6, not '2x'"
    "--scale=|2||murvo: --scale takes a whole number from 1 to 6, not ''"
    "--scale=+3|2||murvo: --scale takes a whole number from 1 to 6, not '+3'"
    "--fullscreen=yes|2||murvo: no value is taken by '--fullscreen=yes'"
    "--versions|2||murvo: unknown option '--versions'"
    "--sc 2|2||murvo: unknown option '--sc'"
    "--keys|0|key left up w|"
    "--race --replay x|2||murvo: --replay plays a race from its link by itself: give it without --race"
    "--join|2||murvo: a value is missing after '--join'"
    "--join BCDFG|2||murvo: --join takes a race's link, #race=CODE or its code, not 'BCDFG'"
    "--watch https://murvo.example/#race=BCDFGA|2||murvo: --watch takes a race's link, #race=CODE or its code, not 'https://murvo.example/#race=BCDFGA'"
    "--race-online=yes|2||murvo: no value is taken by '--race-online=yes'"
    "--race-online --join bcdfgh|2||murvo: --race-online, --join and --watch each choose a live race: give one of them"
    "--join #race=BCDFGH --seed 3|2||murvo: a live race is dealt by the board: give --race-online, --join or --watch without --race, --replay, --seed or --daily"
    "--name ann|2||murvo: --board and --name are for a live race: give them with --race-online, --join or --watch"
    "--race-online --board=|2||murvo: --board takes the board's address, not ''"
  )
  local row args want_status want_out want_err status out err
  for row in "${table[@]}"; do
    IFS='|' read -r args want_status want_out want_err <<<"$row"
    rm -f "$tmp/modes"
    # shellcheck disable=SC2086
    env -u DISPLAY -u SDL_VIDEODRIVER LD_PRELOAD="$PROBE" MURVO_MODES="$tmp/modes" XDG_CONFIG_HOME="$tmp/config" \
      ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 "$GAME" $args >"$tmp/out" 2>"$tmp/err"
    status=$?
    out=$(head -n 1 "$tmp/out")
    err=$(cat "$tmp/err")
    local said="status $status, '$out' '$err'"
    if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
      fail "murvo $args: $said"
    elif [ -n "$want_err" ] && [ "$err" != "$want_err"$'\n'"$try" ]; then
      fail "murvo $args: standard error '$err'"
    elif [ -z "$want_err" ] && [ -n "$err" ]; then
      fail "murvo $args: standard error '$err'"
    elif [ -s "$tmp/modes" ]; then
      fail "murvo $args: a video mode was set: $(cat "$tmp/modes")"
    else
      ok "murvo $args: $said"
    fi
  done
}

# Over ssh: no display and no driver named. The game must not take the terminal over with its
# text-art drivers; it says it has no window, in one line, and nothing else reaches the terminal.
case_nodisplay() {
  local said status
  env -u DISPLAY -u SDL_VIDEODRIVER TERM=xterm SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 \
    script -qec "$GAME" /dev/null </dev/null >"$tmp/terminal"
  status=$?
  said=$(tr -d '\r' <"$tmp/terminal")
  [ "$status" -eq 1 ] && ok "no display: exit status 1" || fail "no display: exit status $status"
  local want="Can't convert image to display format: No video mode has been set
murvo: no display: run it in a desktop session, or set DISPLAY"
  [ "$said" = "$want" ] && ok "no display: the terminal shows only $(printf %q "$said")" ||
    fail "no display: the terminal shows $(printf %q "$said")"
}

# The median gap in ms between the frames noted in $tmp/frames, and how many there were.
frame_gaps() {
  awk 'NR > 1 { print int(($1 - last) / 1000000) } { last = $1 }' "$tmp/frames" | sort -n |
    awk '{ gap[NR] = $1 } END { if (NR < 10) print NR, 0; else print NR + 1, gap[int((NR + 1) / 2)] }'
}

# The shot $1, cut to the frame at +X+Y and brought back to the game's own size: the window as
# the game drew it.
game_size() {
  convert "$tmp/$1.png" -crop "$2" +repage -sample 50% "png:$tmp/$1-1x.png"
}

# True when the shot $2 is the shot $1 enlarged N ($3) times, pixel for pixel.
enlarged() {
  local differ
  convert "$tmp/$1.png" -sample "$(($3 * 100))%" "png:$tmp/$1-x$3.png"
  differ=$(compare -metric AE "$tmp/$1-x$3.png" "$tmp/$2.png" null: 2>&1)
  [ "$differ" = 0 ] || { echo "$differ pixels differ"; return 1; }
}

# A first shot of the help screen at the game's own size, for the larger ones to match.
help_at_1x() {
  start_game SDL_AUDIODRIVER=dummy
  find_window || { fail "1x: no window"; return 1; }
  sleep 0.5
  shot help1
  key Escape
  expect_exit 0 "1x: Escape"
}

# --scale 2: a window twice the size whose every pixel is the 1x frame's enlarged, the pointer
# on the cell under it, and a frame every tick.
case_scale() {
  : "${PROBE:?}"
  start_x 1024x1100
  help_at_1x || return
  start_game SDL_AUDIODRIVER=dummy LD_PRELOAD="$PROBE" MURVO_FRAMES="$tmp/frames" MURVO_MODES="$tmp/modes" \
    ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 -- --scale 2
  find_window || { fail "no window"; cat "$tmp/err"; return; }
  window_is 390x1030 "--scale 2"
  sleep 0.5
  shot help2
  local said
  said=$(enlarged help1 help2 2) && ok "the 2x help screen is the 1x one enlarged, pixel for pixel" ||
    fail "the 2x help screen: $said"
  key s
  sleep 2.5
  # The middle of column 3's left half and row 9, in window pixels.
  point $((2 * (3 * 32 + 24))) $((2 * (9 * 32 + 12)))
  sleep 0.3
  shot play2
  game_size play2 390x1030+0+0
  said=$("$CHECK" cursor "$tmp/play2-1x.png" "$DATA/img/game.png")
  [ "$said" = "3 9" ] && ok "the pointer puts the cursor on the cell under it (3 9)" || fail "the pointer's cell: '$said', not 3 9"
  sleep 2
  key Escape
  expect_exit 0 "Escape"
  said=$(frame_gaps)
  local median=${said#* }
  [ "$median" -ge 33 ] && [ "$median" -le 46 ] && ok "${said% *} frames at 2x, a median $median ms apart" ||
    fail "${said% *} frames at 2x, a median $median ms apart, not 40"
  [ "$(cat "$tmp/modes")" = "390 1030 0 set" ] && ok "one video mode: 390x1030, no flags" || fail "video modes: $(cat "$tmp/modes")"

  # On a screen 1024 high, 2x does not fit: one line says so and 1x is used.
  kill "$xpid"
  wait "$xpid" 2>/dev/null
  start_x 1280x1024
  start_game SDL_AUDIODRIVER=dummy -- --scale 2
  find_window || { fail "1280x1024: no window"; cat "$tmp/err"; return; }
  window_is 195x515 "--scale 2 on a 1280x1024 screen"
  key Escape
  expect_exit 0 "1280x1024: Escape"
  said=$(cat "$tmp/out")
  [ "$said" = "--scale 2 makes a 390x1030 window, more than the 1280x1024 screen shows: --scale 1 instead" ] &&
    ok "said: '$said'" || fail "1280x1024: said '$said'"
}

# Full screen on a 1920x1080 screen: the whole screen, the picture at 2x centred on black, the
# pointer mapped through; F11 back to the window and again to full screen; and a full screen
# the system refuses, said in one line with the game staying in its window.
case_fullscreen() {
  : "${PROBE:?}" "${FAULTS:?}"
  start_x 1920x1080
  help_at_1x || return
  start_game SDL_AUDIODRIVER=dummy LD_PRELOAD="$PROBE" MURVO_MODES="$tmp/modes" \
    ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 -- --fullscreen
  find_window || { fail "no window"; cat "$tmp/err"; return; }
  local at
  at=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')
  [ "$(geometry)" = 1920x1080 ] && [ "$at" = 0,0 ] && ok "--fullscreen covers the screen" ||
    fail "--fullscreen: the window is $(geometry) at $at"
  sleep 0.5
  xwd -root -silent | convert xwd:- "png:$tmp/full.png"
  convert "$tmp/full.png" -crop 390x1030+765+25 +repage "png:$tmp/full-board.png"
  local said
  said=$(enlarged help1 full-board 2) && ok "the picture at 2x, centred at 765,25, is the 1x one enlarged" ||
    fail "the centred picture: $said"
  said=$(convert "$tmp/full.png" -fill black -draw "rectangle 765,25 1154,1054" -format '%[fx:maxima]' info:)
  [ "$said" = 0 ] && ok "all black around it" || fail "around the picture: brightest $said, not black"
  key s
  sleep 2.5
  xdotool mousemove $((765 + 2 * (3 * 32 + 24))) $((25 + 2 * (9 * 32 + 12))) 2>/dev/null
  sleep 0.3
  xwd -root -silent | convert xwd:- "png:$tmp/full-play.png"
  game_size full-play 390x1030+765+25
  said=$("$CHECK" cursor "$tmp/full-play-1x.png" "$DATA/img/game.png")
  [ "$said" = "3 9" ] && ok "the pointer puts the cursor on the cell under it (3 9)" || fail "the pointer's cell: '$said', not 3 9"
  key F11
  sleep 0.5
  window_is 195x515 "F11, back to the window"
  key F11
  sleep 0.5
  window_is 1920x1080 "F11 again, full screen"
  key Escape
  expect_exit 0 "Escape from full screen"
  said=$(tr '\n' ';' <"$tmp/modes")
  [ "$said" = "1920 1080 80000000 set;195 515 0 set;1920 1080 80000000 set;" ] && ok "video modes: $said" || fail "video modes: $said"

  start_game SDL_AUDIODRIVER=dummy LD_PRELOAD="$FAULTS" MURVO_FAULT=fullscreen \
    ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 -- --fullscreen --scale 2
  find_window || { fail "refused: no window"; cat "$tmp/err"; return; }
  sleep 0.3
  window_is 390x1030 "full screen refused"
  key F11
  sleep 0.3
  window_is 390x1030 "F11 refused"
  key Escape
  expect_exit 0 "full screen refused: plays on"
  said=$(tr '\n' ';' <"$tmp/out")
  local line="Can't go full screen: the test refuses full screen;"
  [ "$said" = "$line$line" ] && ok "each refusal said in one line: '$(head -n 1 "$tmp/out")'" || fail "refused: said '$said'"
}

# An event wait that fails: the game can neither play nor be left, and says so. And one pad
# plugged in, opened.
case_wait() {
  : "${FAULTS:?}"
  start_x
  start_game SDL_AUDIODRIVER=dummy LD_PRELOAD="$FAULTS" MURVO_FAULT=wait ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
  expect_exit 1 "a failed wait"
  local said
  said=$(cat "$tmp/err")
  [ "$said" = "Can't wait for events: the test stopped the event queue" ] && ok "a failed wait: '$said'" ||
    fail "a failed wait: said '$said'"

  # One pad plugged in: the game opens it, that one, once.
  start_game SDL_AUDIODRIVER=dummy LD_PRELOAD="$FAULTS" MURVO_FAULT=onepad ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
  find_window || { fail "one pad: no window"; cat "$tmp/err"; return; }
  key Escape
  expect_exit 0 "one pad: Escape"
  said=$(cat "$tmp/err")
  [ "$said" = "the test's pad 0 opened" ] && ok "one pad: '$said'" || fail "one pad: said '$said'"
}

# A game recorded under Xvfb and played back with --replay: the same frames, hashed by the
# probe, one for one, s pressed during it or not; p pauses the replay, its last frame stays,
# Escape ends it. Then the music's
# volume kept from one run to the next, and bad replay files refused before any window opens.
case_replay() {
  : "${PROBE:?}"
  start_x
  local probe=(LD_PRELOAD="$PROBE" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 SDL_AUDIODRIVER=dummy)
  start_game "${probe[@]}" MURVO_FRAME_SUMS="$tmp/played.sums"
  find_window || { fail "no window"; cat "$tmp/err"; return; }
  sleep 0.3
  key s
  sleep 1
  # Moves, swaps, the pointer, a pause and the earthquake, whose shaking draws from rand.
  xdotool key --delay 80 --window "$win" Left Left space Up space e Right space Down Down space 2>/dev/null
  point 60 300
  xdotool click 1 2>/dev/null
  sleep 1
  key p
  sleep 0.4
  key p
  point 150 420
  sleep 1.5
  key Escape
  expect_exit 0 "Escape from the recorded game"
  local replay=$tmp/data/murvo/last.replay
  [ -s "$replay" ] && ok "Escape keeps the game's replay ($(grep -c '^t$' "$replay") ticks)" || { fail "no replay kept"; return; }
  cp "$replay" "$tmp/recorded.replay"

  start_game "${probe[@]}" MURVO_FRAME_SUMS="$tmp/replayed.sums" -- --replay "$tmp/recorded.replay"
  find_window || { fail "--replay: no window"; cat "$tmp/err"; return; }
  local ticks frames
  ticks=$(grep -c '^t$' "$tmp/recorded.replay")
  sleep 0.5
  # s deals no game over a replay: the frames below stay the recorded game's.
  key s
  sleep 0.5
  key p
  sleep 0.2
  frames=$(wc -l <"$tmp/replayed.sums")
  sleep 1
  [ "$(wc -l <"$tmp/replayed.sums")" -eq "$frames" ] && ok "p pauses the replay at frame $frames" ||
    fail "p: the replay went on from frame $frames to $(wc -l <"$tmp/replayed.sums")"
  key p
  sleep $((ticks / 25 + 2))
  frames=$(wc -l <"$tmp/replayed.sums")
  sleep 0.5
  [ "$frames" -eq "$ticks" ] && [ "$(wc -l <"$tmp/replayed.sums")" -eq "$frames" ] &&
    ok "the replay plays its $ticks ticks and its last frame stays" ||
    fail "the replay drew $frames frames of $ticks, then $(wc -l <"$tmp/replayed.sums")"
  kill -0 "$gpid" 2>/dev/null && ok "the replay waits at its end" || fail "the replay ended by itself"
  key Escape
  expect_exit 0 "Escape from the replay"
  # The replay's frames stand in the recorded run's, from the first frame of the game on.
  local first at
  first=$(head -n 1 "$tmp/replayed.sums")
  at=$(grep -n -m 1 "^$first\$" "$tmp/played.sums" | cut -d: -f1)
  if [ -n "$at" ] && tail -n +"$at" "$tmp/played.sums" | head -n "$frames" | cmp -s - "$tmp/replayed.sums"; then
    ok "all $frames frames of the replay are the recorded game's, pixel for pixel"
  else
    fail "the replay's frames differ from the recorded game's (its first at frame ${at:-none})"
  fi
  [ ! -s "$tmp/err" ] && ok "the replay said nothing on standard error" || fail "the replay said: $(cat "$tmp/err")"

  # The music's volume: two steps down in one run, one up in the next, from where it was left;
  # a line the game does not know is named once at start and stays in its place.
  local settings=$tmp/config/murvo/settings
  mkdir -p "$tmp/config/murvo"
  printf 'murvo-settings 1\nbogus line here\nmusic_volume 64\n' >"$settings"
  # Presses a key until the settings keep the music's volume at WANT, waiting for each step to
  # be written: a key sent before the game reads its window's events may be lost.
  volume_to() {
    local press=$1 want=$2
    for _ in 1 2 3 4 5; do
      key "$press"
      for _ in $(seq 50); do
        [ "$(sed -n 's/^music_volume //p' "$settings")" = "$want" ] && return 0
        sleep 0.1
      done
    done
    return 1
  }
  start_game SDL_AUDIODRIVER=dummy
  find_window || { fail "volume: no window"; return; }
  volume_to minus 54 && volume_to minus 44 || fail "volume: two steps down were not kept"
  key Escape
  expect_exit 0 "volume: first run"
  [ "$(grep -c 'bogus' "$tmp/err")" = 1 ] && grep -qx "murvo: $settings, line 2: bogus is not a setting: passed over" "$tmp/err" &&
    ok "a line the game does not know is named once at start" || fail "the unknown line: $(cat "$tmp/err")"
  start_game SDL_AUDIODRIVER=dummy
  find_window || { fail "volume: no window"; return; }
  volume_to equal 54 || fail "volume: a step up was not kept"
  key Escape
  expect_exit 0 "volume: second run"
  local kept
  kept=$(sed -n 's/^music_volume //p' "$tmp/config/murvo/settings")
  [ "$kept" = 54 ] && ok "the volume left at 44 comes back, and one step up keeps 54" || fail "the volume kept: '$kept', not 54"
  [ "$(cat "$settings")" = "$(printf 'murvo-settings 1\nbogus line here\nmusic_volume 54')" ] &&
    ok "the volume written back keeps the unknown line in its place" || fail "the settings written back: $(cat "$settings")"

  # Replay files that are not replays: one line, status 1, and no window.
  head -c 300 "$tmp/recorded.replay" >"$tmp/cut.replay"
  printf 'GIF89a\0\1' >"$tmp/garbage.replay"
  sed '1s/.*/murvo-replay 7/' "$tmp/recorded.replay" >"$tmp/version.replay"
  sed '0,/^t$/s//c 12/' "$tmp/recorded.replay" >"$tmp/impossible.replay"
  mkdir "$tmp/folder.replay"
  mkfifo "$tmp/fifo.replay"
  truncate -s 300M "$tmp/huge.replay"
  local file status said
  for file in cut garbage version impossible folder fifo huge missing; do
    rm -f "$tmp/modes"
    # A FIFO opened to be read would wait for a writer for good: the guard ends such a wait.
    timeout 60 env SDL_AUDIODRIVER=dummy LD_PRELOAD="$PROBE" MURVO_MODES="$tmp/modes" \
      ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 "$GAME" --replay "$tmp/$file.replay" >"$tmp/out" 2>"$tmp/err"
    status=$?
    said=$(cat "$tmp/err")
    if [ "$status" -eq 1 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] && [ ! -s "$tmp/modes" ] &&
      [ "${said#"murvo: can't play '$tmp/$file.replay': "}" != "$said" ]; then
      ok "the $file replay is refused: ${said#"murvo: can't play '$tmp/$file.replay': "}"
    else
      fail "the $file replay: status $status, said '$said', modes '$(cat "$tmp/modes" 2>/dev/null)'"
    fi
  done
}

# The short round that shows an installed game works: its window, the help screen, a deal,
# and Escape.
case_smoke() {
  start_x
  start_game SDL_AUDIODRIVER=dummy
  find_window || { fail "no window"; cat "$tmp/err"; return; }
  ok "a window titled Game"
  wait_for_shot help picture "$tmp/help.png" "$DATA/img/help.png"
  check "the help screen shows the help picture" picture "$tmp/help.png" "$DATA/img/help.png"
  key s
  point 100 5
  local blocks
  blocks=$(wait_for_blocks play 20)
  [ "$blocks" -ge 20 ] && ok "s deals $blocks blocks" || fail "s deals only $blocks blocks"
  key Escape
  expect_exit 0 "Escape"
}

# Records a short animated GIF of real play for the README: a new game, then swaps that make
# runs, a pause, and the earthquake, one frame every 80 ms or so.
case_gif() {
  : "${GIF:?}"
  start_x
  start_game SDL_AUDIODRIVER=dummy
  find_window || { fail "no window"; return; }
  sleep 0.5
  local n=0 at step
  frame() { xwd -id "$win" -silent >"$tmp/frame-$(printf %04d $n).xwd"; n=$((n + 1)); }
  for _ in $(seq 8); do frame; sleep 0.05; done
  key s
  for step in $(seq 60); do
    frame
    if [ $((step % 12)) -eq 0 ]; then
      xwd -id "$win" -silent | convert xwd:- "png:$tmp/now.png"
      if at=$("$CHECK" swap "$tmp/now.png" "$DATA/img/game.png"); then
        # shellcheck disable=SC2086
        point $at
        xdotool click 1 2>/dev/null
      fi
    fi
    [ "$step" -eq 45 ] && key e
    sleep 0.05
  done
  for f in "$tmp"/frame-*.xwd; do convert "xwd:$f" "${f%.xwd}.png"; done
  convert -delay 8 -loop 0 "$tmp"/frame-*.png -layers Optimize "$GIF"
  key Escape
  expect_exit 0 "Escape"
}

# Random keys for the game: everything but Escape, new games rarely.
random_keys() {
  local keys=(Left Right Up Down h j k l space space space p e minus equal m a Return)
  local i
  for ((i = 0; i < $1; i++)); do
    if [ $((RANDOM % 200)) -eq 0 ]; then echo s; else echo "${keys[RANDOM % ${#keys[@]}]}"; fi
  done
}

# 10 000 key and mouse events sent as fast as the server takes them; the game must live
# through them and still quit on Escape.
case_storm() {
  start_x
  start_game SDL_AUDIODRIVER=dummy
  find_window || { fail "no window"; return; }
  sleep 0.3
  key s
  local moves=() i
  for ((i = 0; i < 1000; i++)); do moves+=(mousemove --window "$win" $((RANDOM % 195)) $((RANDOM % 515)) click --delay 0 1); done
  # shellcheck disable=SC2046
  xdotool key --delay 0 --window "$win" $(random_keys 3000) 2>/dev/null # 6000 events: each key goes down and up
  xdotool "${moves[@]}" 2>/dev/null                                    # 3000 more: a move, a press, a release
  xdotool key --delay 0 --window "$win" $(random_keys 500) 2>/dev/null
  kill -0 "$gpid" 2>/dev/null && ok "alive after the storm" || fail "the game died in the storm"
  sleep 1
  key Escape
  expect_exit 0 "Escape after the storm"
}

# Plays for MINUTES (default 10) with random keys and clicks, then quits on Escape.
case_longplay() {
  start_x
  start_game SDL_AUDIODRIVER=dummy
  find_window || { fail "no window"; return; }
  sleep 0.3
  key s
  local end=$((SECONDS + ${MINUTES:-10} * 60)) rounds=0
  while [ $SECONDS -lt $end ]; do
    kill -0 "$gpid" 2>/dev/null || break
    # shellcheck disable=SC2046
    xdotool key --delay 40 --window "$win" $(random_keys 20) 2>/dev/null
    point $((RANDOM % 195)) $((RANDOM % 515))
    xdotool click 1 2>/dev/null
    rounds=$((rounds + 1))
  done
  kill -0 "$gpid" 2>/dev/null && ok "alive after $rounds rounds of keys and clicks" || fail "the game died after $rounds rounds"
  key Escape
  expect_exit 0 "Escape after long play"
}

# Waits until the file holds a line matching the pattern, for at most the seconds given (a guard
# only: a busy machine is slower, never wrong).
wait_for_line() {
  local pattern=$1 file=$2 limit=${3:-60}
  for _ in $(seq $((limit * 10))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The board a shot shows against the one the rules' dump ends on: the same in every cell the shot
# can read.
boards_agree() {
  local shown=$1 dumped=$2 i
  [ "${#shown}" -eq "${#dumped}" ] || return 1
  for ((i = 0; i < ${#shown}; i++)); do
    [ "${shown:i:1}" = "?" ] || [ "${shown:i:1}" = "${dumped:i:1}" ] || return 1
  done
}

# The cells of a dump's board (its last 16 lines), as shotcheck writes them.
dumped_board() { tail -n 17 "$1" | head -n 16 | sed 's/^  //; s/\(.\)./\1/g; s/0/./g'; }

# Seeded games: --seed and --daily name their deal in the title and record it; the same seed is
# the same deal run after run and another seed another; a seeded game played to its end prints
# the line to share, whose link --replay plays to the same points and board as the rules alone;
# it shows the line as a notification, whose actions copy it and open its link, where there is
# a notification service, and says nothing more where there is none; the world's table's answer
# is added to its game's notification; --last says the line again.
case_seeded() {
  : "${DUMP:?}" "${NOTICE:?}"
  # On a session bus of the case's own, with a notification service on it.
  if [ -z "${MURVO_IN_SESSION:-}" ]; then
    rm -rf "$tmp"
    exec env MURVO_IN_SESSION=1 dbus-run-session -- bash "${BASH_SOURCE[0]}" seeded
  fi
  start_x
  # dunst shows the notifications; its menu of actions is the test's picker, which chooses the
  # action named in $tmp/pick, and xdg-open is the test's, which notes the address it opens.
  mkdir -p "$tmp/bin"
  printf '#!/bin/sh\ncat >"%s/menu"\ngrep -m1 -F "$(cat "%s/pick")" "%s/menu"\n' "$tmp" "$tmp" "$tmp" >"$tmp/bin/pick"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
  chmod +x "$tmp/bin/pick" "$tmp/bin/xdg-open"
  printf '[global]\n    dmenu = %s/bin/pick\n' "$tmp" >"$tmp/dunstrc"
  dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" >"$tmp/notify.log" 2>&1 &
  local mpid=$!
  dunst -config "$tmp/dunstrc" >"$tmp/dunst.log" 2>&1 &
  local dpid=$!
  local audio=(ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy) seed title deal
  for seed in 42 42 43 daily; do
    mkdir -p "$tmp/$seed"
    local arg=(--seed "$seed")
    [ "$seed" = daily ] && arg=(--daily)
    # The day it starts on: a midnight may pass before its title is read.
    local started
    started=$(date -u +%F)
    start_game "${audio[@]}" XDG_DATA_HOME="$tmp/$seed" -- "${arg[@]}"
    win=
    for _ in $(seq 100); do
      win=$(xdotool search --name '^Game: ' 2>/dev/null | head -1)
      [ -n "$win" ] && break
      sleep 0.1
    done
    [ -n "$win" ] || { fail "--seed $seed: no window"; cat "$tmp/err"; return; }
    title=$(xdotool getwindowname "$win")
    key s
    sleep 0.5
    key Escape
    expect_exit 0 "a game of ${arg[*]}"
    "$DUMP" "$tmp/$seed/murvo/last.replay" >"$tmp/$seed.dump" || fail "${arg[*]}: its replay does not play"
    # The dealt board is the dump's first.
    sed -n '/ dump /,+16p' "$tmp/$seed.dump" | head -n 17 >"$tmp/$seed.deal"
    deal=$(sed -n 2p "$tmp/$seed/murvo/last.replay")
    if [ "$seed" = daily ]; then
      local today hash
      today=$(date -u +%F)
      [ "$title" = "Game: today's deal, $started" ] && today=$started
      hash=$(printf %s "$today" | python3 -c 'import sys
h = 2166136261
for b in sys.stdin.buffer.read(): h = ((h ^ b) * 16777619) & 0xffffffff
print(h)')
      [ "$title" = "Game: today's deal, $today" ] && ok "--daily: the title is '$title'" || fail "--daily: the title is '$title'"
      [ "$deal" = "deal $hash $today" ] && ok "--daily deals the date's seed: $deal" || fail "--daily: '$deal', not 'deal $hash $today'"
    else
      [ "$title" = "Game: deal $seed" ] && ok "--seed $seed: the title is '$title'" || fail "--seed $seed: the title is '$title'"
      [ "$deal" = "deal $seed -" ] && ok "--seed $seed records its deal" || fail "--seed $seed records '$deal'"
    fi
  done
  cmp -s "$tmp/42.deal" "$tmp/43.deal" && fail "seeds 42 and 43 dealt the same board" || ok "seeds 42 and 43 deal other boards"
  if [ -d "$tmp/42/murvo" ] && cmp -s "$tmp/42.deal" <("$DUMP" --deal 42 | head -n 17 | sed 's/^[0-9]* dump/0 dump/'); then
    ok "seed 42 deals the board the rules alone deal"
  else
    fail "seed 42's deal is not the rules' own"
  fi

  # Played to its end without a key, on the deal that ends soon: the share line, as a fragment
  # with no site and as a link with one, and its link played back.
  mkdir -p "$tmp/site/murvo"
  printf 'murvo-settings 1\nsite https://murvo.example/play/\n' >"$tmp/site/murvo/settings"
  local a_out=$tmp/over-a.out
  # The first game has a session bus with nothing on it: no notification service.
  env XDG_DATA_HOME="$tmp/over-a" XDG_CONFIG_HOME="$tmp/none" DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" \
    "${audio[@]}" "$GAME" --seed "$SHORT_SEED" >"$a_out" 2>"$tmp/over-a.err" &
  local apid=$!
  start_game "${audio[@]}" XDG_DATA_HOME="$tmp/over-b" XDG_CONFIG_HOME="$tmp/site" PATH="$tmp/bin:$PATH" -- --seed "$SHORT_SEED"
  for w in $(seq 100); do
    [ "$(xdotool search --name "^Game: deal $SHORT_SEED\$" 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  for w in $(xdotool search --name "^Game: deal $SHORT_SEED\$" 2>/dev/null); do xdotool key --window "$w" s 2>/dev/null; done
  if wait_for_line "^murvo, deal $SHORT_SEED: " "$tmp/out" 400 && wait_for_line "^murvo, deal $SHORT_SEED: " "$a_out" 60; then
    local line points
    line=$(grep "^murvo, deal $SHORT_SEED: " "$tmp/out")
    points=$(sed -n 's/^Game over: \([0-9]*\) points.*/\1/p' "$tmp/out")
    [[ "$line" == "murvo, deal $SHORT_SEED: $points points. Watch it: https://murvo.example/play/#r="* ]] &&
      ok "game over: '${line:0:60}...' (${#line} characters)" || fail "the share line: '$line'"
    grep -q "^murvo, deal $SHORT_SEED: $points points. Watch it: #r=" "$a_out" && grep -q "site https://" "$a_out" &&
      ok "with no site, the fragment alone and where it goes" || fail "with no site: $(cat "$a_out")"
    [ ! -s "$tmp/over-a.err" ] && ok "with no notification service, nothing more is said" ||
      fail "with no notification service: $(cat "$tmp/over-a.err")"
    # The line, shown by the service, with the link to open and the line to copy.
    if wait_for_line "string \"$line\"" "$tmp/notify.log" 10; then
      ok "the notification shows the line"
    else
      fail "no notification of the line: $(cat "$tmp/notify.log")"
    fi
    local actions
    actions=$(sed -n '/^   array \[/,/^   \]/p' "$tmp/notify.log" | sed -n 's/^ *string "\(.*\)"$/\1/p' | head -4 | tr '\n' ,)
    [ "$actions" = "default,Open the link,copy,Copy the line," ] && ok "its actions: $actions" || fail "its actions: $actions"
    echo "Copy the line" >"$tmp/pick"
    dunstctl context >/dev/null 2>&1
    local copied=
    for _ in $(seq 50); do
      copied=$(xclip -o -selection clipboard 2>/dev/null) && [ -n "$copied" ] && break
      sleep 0.1
    done
    [ "$copied" = "$line" ] && ok "Copy the line puts it on the clipboard" || fail "the clipboard holds '$copied'"
    dunstctl action 0 >/dev/null 2>&1
    wait_for_line . "$tmp/opened" 5
    [ "$(cat "$tmp/opened" 2>/dev/null)" = "${line##* }" ] && ok "a click opens the link with xdg-open" ||
      fail "xdg-open was given '$(cat "$tmp/opened" 2>/dev/null)'"
    # The world's table's answer is added to its game's notification, and only to its own.
    local probe_line="murvo, today's deal $(date -u +%F): 5 points. Watch it: https://murvo.example/play/#r=AgTest"
    "$NOTICE" "$probe_line" AgTest "Posted to the world's table: 1 of 1 today." &
    local ppid=$! added=
    for _ in $(seq 50); do
      added=$(grep -A1 -F "string \"$probe_line" "$tmp/notify.log" | tail -1)
      [ "$added" = "Posted to the world's table: 1 of 1 today.\"" ] && break
      sleep 0.1
    done
    kill "$ppid" 2>/dev/null
    wait "$ppid" 2>/dev/null
    [ "$added" = "Posted to the world's table: 1 of 1 today.\"" ] && ! grep -q "9 of 9" "$tmp/notify.log" &&
      ok "the board's answer is added to its game's notification" || fail "the board's answer: '$added'"
    # --last says the line again.
    [ "$(XDG_DATA_HOME="$tmp/over-b" XDG_CONFIG_HOME="$tmp/site" "$GAME" --last 2>&1)" = "$line" ] &&
      ok "--last prints the line again" || fail "--last: $(XDG_DATA_HOME="$tmp/over-b" XDG_CONFIG_HOME="$tmp/site" "$GAME" --last 2>&1)"
    kill "$apid" 2>/dev/null
    wait "$apid" 2>/dev/null
    for _ in $(seq 50); do
      [ "$(xdotool search --name "^Game: deal $SHORT_SEED\$" 2>/dev/null | wc -l)" -eq 1 ] && break
      sleep 0.1
    done
    win=$(xdotool search --name "^Game: deal $SHORT_SEED\$" 2>/dev/null | head -1)
    key Escape
    expect_exit 0 "Escape after the seeded game"

    local link=${line##* }
    "$DUMP" "$link" >"$tmp/link.dump" || fail "the link does not play through the rules"
    start_game "${audio[@]}" -- --replay "$link"
    find_window "^Game: deal $SHORT_SEED\$" || { fail "--replay LINK: no window titled 'Game: deal $SHORT_SEED'"; cat "$tmp/err"; return; }
    wait_for_line "^A game of deal $SHORT_SEED\$" "$tmp/out" 10 && ok "--replay LINK says: A game of deal $SHORT_SEED" || fail "--replay LINK said: $(head -1 "$tmp/out")"
    if wait_for_line '^The replay has ended: ' "$tmp/out" 400; then
      grep -q "^The replay has ended: $points points.\$" "$tmp/out" && ok "the link plays to its $points points" ||
        fail "the link ended: $(tail -1 "$tmp/out")"
      sleep 0.3
      shot linked
      local shown dumped
      shown=$("$CHECK" board "$tmp/linked.png" "$DATA/img/game.png" | tr -d '\n')
      dumped=$(dumped_board "$tmp/link.dump" | tr -d '\n')
      boards_agree "$shown" "$dumped" && ok "the link's last board is the rules' own" || fail "the link's board: $shown, not $dumped"
    else
      fail "the link's replay did not end: $(cat "$tmp/out" "$tmp/err")"
    fi
    key Escape
    expect_exit 0 "Escape from the link's replay"
  else
    fail "no share line at game over: $(cat "$tmp/out" "$tmp/err" "$a_out")"
  fi

  # Links that hold no game: one line, status 1, nothing kept touched.
  local good=${link#*#r=} bad altered
  altered=${good:0:10}$([ "${good:10:1}" = A ] && echo B || echo A)${good:11}
  for bad in "#r=$altered" "#r=${good:0:${#good}-6}" "#r=AAAAAAAAAAAAAAAA" "r=" "#r=$(head -c 70000 /dev/zero | tr '\0' A)"; do
    env XDG_DATA_HOME="$tmp/bad" "${audio[@]}" "$GAME" --replay "$bad" >"$tmp/out" 2>"$tmp/err"
    local status=$? said
    said=$(cat "$tmp/err")
    if [ "$status" -eq 1 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] && [[ "$said" == "murvo: can't play '"*"': this link does not hold a murvo game: "* ]] &&
      [ ! -e "$tmp/bad" ]; then
      ok "a bad link (${#bad} characters) is refused: ${said##*: }"
    else
      fail "a bad link: status $status, said '${said:0:200}'"
    fi
  done
  kill "$dpid" "$mpid" 2>/dev/null
}

# The seed of a date's daily deal: the FNV-1a hash of YYYY-MM-DD.
daily_seed() {
  printf %s "$1" | python3 -c 'import sys
h = 2166136261
for b in sys.stdin.buffer.read(): h = ((h ^ b) * 16777619) & 0xffffffff
print(h)'
}

# The libraries mapped into the running game that match the pattern, one a line.
mapped() { grep -oE "$1" "/proc/$gpid/maps" 2>/dev/null | sort -u; }

# The world's table, from the installed game: with no board it maps no network or notification
# library (GLib is SDL_mixer's already); with one, a game left waiting goes to a real board of the test's own at the start,
# under a name that is not ASCII, through libcurl opened then; with libcurl unreachable, one
# line says so, the game plays on and the game still waits.
case_world() {
  : "${BOARD:?}" "${SEEDED:?}" "${FAULTS:?}"
  start_x
  local audio=(ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 SDL_AUDIODRIVER=dummy) libs found
  libs='lib(curl|notify|nghttp2|ssl|gnutls|gio|gdk_pixbuf)[^/ ]*\.so[.0-9]*'
  local said
  said=$(XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" ASAN_OPTIONS=detect_leaks=0 "$GAME" --last 2>&1)
  [ $? -eq 1 ] && [ "$said" = "murvo: no seeded game has ended yet: play one with --daily or --seed N" ] &&
    ok "--last before any seeded game: '$said'" || fail "--last before any seeded game: '$said'"
  start_game "${audio[@]}" --
  find_window || { fail "no board: no window"; cat "$tmp/err"; return; }
  key s
  sleep 0.5
  found=$(mapped "$libs" | tr '\n' ' ')
  [ -z "$found" ] && ok "no board: no network or notification library is mapped" || fail "no board, yet mapped: $found"
  key Escape
  expect_exit 0 "no board: Escape"

  # A board on a free port of 127.0.0.1.
  "$BOARD" --port 0 --database "sqlite:$tmp/board.sqlite" >"$tmp/board.out" 2>&1 &
  local bpid=$! url= today day
  for _ in $(seq 100); do
    url=$(sed -n 's|.*serving on \(http://[^ ]*\)$|\1|p' "$tmp/board.out")
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { fail "the board did not start: $(cat "$tmp/board.out")"; kill "$bpid"; return; }
  day=$(date -u +%F)
  today=${day//-/}
  mkdir -p "$tmp/config/murvo" "$tmp/data/murvo"
  printf 'murvo-settings 1\nboard %s\nplayer Zo\303\253 L\303\251e\n' "$url" >"$tmp/config/murvo/settings"
  local seed first second
  seed=$(daily_seed "$day")
  first=$("$SEEDED" "$seed" --date "$today" --link 2>/dev/null)
  second=$("$SEEDED" "$seed" --date "$today" --commands 40 --link 2>/dev/null)
  printf 'murvo-world 2\npost %s Zo\303\253%%20L\303\251e %s\n' "$url" "$first" >"$tmp/data/murvo/world"
  start_game "${audio[@]}" --
  find_window || { fail "a board: no window"; cat "$tmp/err"; kill "$bpid"; return; }
  if wait_for_line '^Posted to the world.s table: 1 of 1 today\.$' "$tmp/out" 30; then
    ok "a game left waiting reached the board: $(grep '^Posted' "$tmp/out")"
  else
    fail "the waiting game did not reach the board: $(cat "$tmp/out" "$tmp/err")"
  fi
  found=$(mapped 'libcurl[^/ ]*')
  [ -n "$found" ] && ok "a board: $found is mapped once needed" || fail "a board: libcurl is not mapped"
  grep -q '^post ' "$tmp/data/murvo/world" && fail "the posted game still waits" || ok "the posted game waits no more"
  key Escape
  expect_exit 0 "a board: Escape"
  kill "$bpid" 2>/dev/null
  wait "$bpid" 2>/dev/null

  # libcurl made unreachable: one line, the game plays on, the game it could not send waits.
  printf 'murvo-world 2\npost %s Zo\303\253%%20L\303\251e %s\n' "$url" "$second" >"$tmp/data/murvo/world"
  start_game "${audio[@]}" LD_PRELOAD="$FAULTS" MURVO_FAULT=nocurl --
  find_window || { fail "no libcurl: no window"; cat "$tmp/err"; return; }
  wait_for_line "can't reach" "$tmp/err" 10
  said=$(cat "$tmp/err")
  [ "$said" = "murvo: can't reach the world's table: libcurl.so.4 is not installed" ] && ok "no libcurl: '$said'" ||
    fail "no libcurl: said '$said'"
  key s
  point 100 5
  local blocks
  blocks=$(wait_for_blocks nocurl 20)
  [ "$blocks" -ge 20 ] && ok "no libcurl: s deals $blocks blocks, the game plays on" || fail "no libcurl: only $blocks blocks"
  key Escape
  expect_exit 0 "no libcurl: Escape"
  grep -q "^post .* $second\$" "$tmp/data/murvo/world" && ok "no libcurl: the game still waits" ||
    fail "no libcurl: the waiting game is gone: $(cat "$tmp/data/murvo/world")"
}

# The race's halves of a shot: the left board, the right board, each as a board's own shot.
halves() {
  convert "$tmp/$1.png" -crop 195x515+0+0 +repage "$tmp/$1-left.png"
  convert "$tmp/$1.png" -crop 195x515+225+0 +repage "$tmp/$1-right.png"
}
# Both cursors, "LC LR / RC RR", read from shot NAME.
cursors() {
  halves "$1"
  echo "$("$CHECK" cursor "$tmp/$1-left.png" "$DATA/img/game.png") / $("$CHECK" cursor "$tmp/$1-right.png" "$DATA/img/game.png")"
}
# Waits up to 5 s for the cursors to read as said.
wait_for_cursors() {
  local want=$1 name=$2
  for _ in $(seq 25); do
    shot "$name"
    [ "$(cursors "$name")" = "$want" ] && return 0
    sleep 0.2
  done
  return 1
}
# A pad's axis pushed all the way and let go, as two js_events (time, value, type 2 an axis,
# number) written at once to its FIFO, so that the hold is shorter than the repeat's wait.
pad_flick() {
  python3 -c 'import struct, sys; a = int(sys.argv[2]); v = int(sys.argv[1])
sys.stdout.buffer.write(struct.pack("<IhBB", 0, v, 2, a) + struct.pack("<IhBB", 1, 0, 2, a))' "$2" "$3" >&"$1"
}

# A race: --race opens its 420 x 515 window titled by its deal; each player's keys move their own
# board's cursor only, and so does each of two pads; the race played to its end prints its line to
# share; and a race's link played by --replay ends with both boards' points, the result in the strip.
case_race() {
  : "${SEEDED:?}"
  # The settings' key lines: one taken, one named and passed over, and --keys prints the table.
  mkdir -p "$tmp/keys/murvo"
  printf 'murvo-settings 1\nkey left swap space\nkey left up hyperspace\n' >"$tmp/keys/murvo/settings"
  XDG_CONFIG_HOME="$tmp/keys" "$GAME" --keys >"$tmp/keys.out" 2>"$tmp/keys.err"
  grep -qx 'key left swap space' "$tmp/keys.out" && grep -qx 'key left up w' "$tmp/keys.out" &&
    [ "$(wc -l <"$tmp/keys.out")" -eq 12 ] && ok "--keys prints the twelve keys in force, the settings' swap among them" ||
    fail "--keys printed: $(cat "$tmp/keys.out")"
  [ "$(cat "$tmp/keys.err")" = "murvo: the settings' line 'key left up hyperspace': 'hyperspace' is not a key it knows; the left player's up stays w; it is passed over" ] &&
    ok "a key name it does not know is named: $(cat "$tmp/keys.err")" || fail "an unknown key name: '$(cat "$tmp/keys.err")'"
  start_x 1024x1100
  local audio=(ASAN_OPTIONS=detect_leaks=0 SDL_AUDIODRIVER=dummy)
  mkfifo "$tmp/js0" "$tmp/js1"
  # Held open both ways, so that the game's open of each does not wait for a writer.
  exec 7<>"$tmp/js0" 8<>"$tmp/js1"
  start_game "${audio[@]}" SDL_JOYSTICK_DEVICE="$tmp/js0:$tmp/js1" -- --race --seed 115
  for _ in $(seq 100); do
    win=$(xdotool search --name '^Game: race' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { fail "--race: no window"; cat "$tmp/err"; return; }
  local title
  title=$(xdotool getwindowname "$win")
  [ "$title" = "Game: race, deal 115" ] && ok "--race --seed 115: the title is '$title'" || fail "--race: the title is '$title'"
  window_is 420x515 "--race"
  # Before the first race, each board shows its player's keys and the strip how to start.
  wait_for_shot help text "$tmp/help.png" $((195 + 1)) 8 "n starts the race"
  check "before the race, the strip says how to start it" text "$tmp/help.png" $((195 + 1)) 8 "n starts the race"
  key n
  wait_for_cursors "3 8 / 3 8" dealt && ok "n deals both boards, each cursor at 3 8" || fail "after n: $(cursors dealt)"
  key w a
  wait_for_cursors "2 7 / 3 8" left && ok "w and a move the left cursor only" || fail "after w a: $(cursors left)"
  key Down Right
  wait_for_cursors "2 7 / 4 9" right && ok "Down and Right move the right cursor only" || fail "after Down Right: $(cursors right)"
  # Both players at once, interleaved as the keys come (SDL takes the same key again at once
  # for X's repeat, so each key comes once).
  xdotool key --window "$win" s Left d Up 2>/dev/null
  wait_for_cursors "3 8 / 3 8" both && ok "two players' keys at once each reach their own board" || fail "both at once: $(cursors both)"
  # The first pad's stick up moves the left cursor, the second's to the right the right one.
  pad_flick 7 -32767 1
  wait_for_cursors "3 7 / 3 8" pad0 && ok "the first pad moves the left cursor only" || fail "the first pad: $(cursors pad0)"
  pad_flick 8 32767 0
  wait_for_cursors "3 7 / 4 8" pad1 && ok "the second pad moves the right cursor only" || fail "the second pad: $(cursors pad1)"
  exec 7>&- 8>&-
  # Left to itself the deal ends in about 32 s; its line to share comes at the end.
  if wait_for_line '^murvo race, deal 115: ' "$tmp/out" 90; then
    local line
    line=$(grep '^murvo race, deal 115: ' "$tmp/out")
    [[ "$line" =~ ^"murvo race, deal 115: left "[0-9]+", right "[0-9]+". Watch it: #r=" ]] &&
      ok "the race's end: '${line:0:60}...' (${#line} characters)" || fail "the share line: '$line'"
    grep -q '^Race over: ' "$tmp/out" && ok "$(grep '^Race over: ' "$tmp/out")" || fail "no result line: $(cat "$tmp/out")"
  else
    fail "no share line at the race's end: $(cat "$tmp/out" "$tmp/err")"
  fi
  key Escape
  expect_exit 0 "Escape after the race"

  # --scale works as for one board: twice the race's window.
  start_game "${audio[@]}" -- --race --seed 115 --scale 2
  win=
  for _ in $(seq 100); do
    win=$(xdotool search --name '^Game: race, deal 115$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] && window_is 840x1030 "--race --scale 2" || fail "--race --scale 2: no window"
  key Escape
  expect_exit 0 "Escape from the race at twice the size"

  # A short race recorded headless, played back to its end: both boards' points and the result.
  local link said left right result
  link=$("$SEEDED" 115 --race --commands 5 2>"$tmp/seeded.err")
  said=$(cat "$tmp/seeded.err")
  left=$(sed -n 's/.*left \([0-9]*\) points.*/\1/p' <<<"$said")
  right=$(sed -n 's/.*right \([0-9]*\) points.*/\1/p' <<<"$said")
  start_game "${audio[@]}" -- --replay "#r=$link"
  for _ in $(seq 100); do
    win=$(xdotool search --name '^Game: race, deal 115$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { fail "--replay of a race: no window"; cat "$tmp/err"; return; }
  if wait_for_line '^The race has ended: ' "$tmp/out" 90; then
    local by=$((left > right ? left - right : right - left)) who=Left
    [ "$right" -gt "$left" ] && who=Right
    result="$who wins by $by points"
    [ "$by" -eq 1 ] && result="$who wins by 1 point"
    [ "$by" -eq 0 ] && result="A draw"
    grep -q "^The race has ended: left $left, right $right. $result.\$" "$tmp/out" &&
      ok "the race's link plays to left $left, right $right" || fail "the race's link ended: $(tail -1 "$tmp/out")"
    wait_for_shot raced text "$tmp/raced.png" $((195 + 1)) 8 "$result"
    check "the strip shows both boards' points" text "$tmp/raced.png" $((195 + 15)) 8 "Left $left  Right $right"
    check "the strip shows the result" text "$tmp/raced.png" $((195 + 1)) 8 "$result"
    [ -n "${SHOTS:-}" ] && cp "$tmp/raced.png" "$SHOTS/race.png"
  else
    fail "the race's link did not end: $(cat "$tmp/out" "$tmp/err")"
  fi
  key Escape
  expect_exit 0 "Escape from the race's replay"
}

# Starts a board of the test's own on a free port of 127.0.0.1, with its database in $tmp:
# its address in $board_url.
board_url= board_pid=
start_board() {
  "$BOARD" --port 0 --database "sqlite:$tmp/board.sqlite" >"$tmp/board.out" 2>&1 &
  board_pid=$!
  others+=($!)
  board_url=
  for _ in $(seq 100); do
    board_url=$(sed -n 's|.*serving on \(http://[^ ]*\)$|\1|p' "$tmp/board.out")
    [ -n "$board_url" ] && return 0
    sleep 0.1
  done
  fail "the board did not start: $(cat "$tmp/board.out")"
  return 1
}

# Starts a proxy of the test's own in front of the board, on a free port of 127.0.0.1: its
# address in $proxy_url, and each connection it takes a line in $tmp/proxy.log; SIGUSR1 to
# $proxy_pid cuts every connection through it at once, as a link that drops does.
proxy_url= proxy_pid=
start_proxy() {
  cat >"$tmp/proxy.py" <<'PROXY'
import asyncio, os, signal, sys
to, port_file, log = int(sys.argv[1]), sys.argv[2], open(sys.argv[3], "a", buffering=1)
through = set()
async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except OSError:
        pass
    finally:
        writer.close()
async def take(reader, writer):
    board_reader, board_writer = await asyncio.open_connection("127.0.0.1", to)
    log.write("taken\n")
    pair = (writer, board_writer)
    through.add(pair)
    await asyncio.gather(pipe(reader, board_writer), pipe(board_reader, writer))
    through.discard(pair)
def cut():
    for pair in list(through):
        for writer in pair:
            writer.transport.abort()
async def main():
    server = await asyncio.start_server(take, "127.0.0.1", 0)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, cut)
    await server.serve_forever()
asyncio.run(main())
PROXY
  local to=${board_url##*:}
  python3 "$tmp/proxy.py" "${to%/}" "$tmp/proxy.port" "$tmp/proxy.log" &
  proxy_pid=$!
  others+=($!)
  for _ in $(seq 100); do
    [ -s "$tmp/proxy.port" ] && proxy_url="http://127.0.0.1:$(cat "$tmp/proxy.port")/" && return 0
    sleep 0.1
  done
  fail "the proxy did not start"
  return 1
}

# Starts one of several games at once, as NAME: its settings and kept files under $tmp/NAME,
# its streams in $tmp/NAME.out and $tmp/NAME.err, its process in pid_NAME; then its arguments.
launch() {
  local name=$1
  shift
  mkdir -p "$tmp/$name/config/murvo" "$tmp/$name/data"
  # shellcheck disable=SC2086
  env XDG_CONFIG_HOME="$tmp/$name/config" XDG_DATA_HOME="$tmp/$name/data" SDL_AUDIODRIVER=dummy \
    ASAN_OPTIONS=detect_leaks=0 ${WRAP:-} "$GAME" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  others+=($!)
  printf -v "pid_$name" %s "$!"
}

# Shot NAME of the game started as WHO: shot_of WHO NAME.
shot_of() {
  local w
  w=$(window_of "$1") && xwd -id "$w" -silent | convert xwd:- "png:$tmp/$2.png"
}

# The cells of a board, as shotcheck reads them from the left (0) or right (1) board of a race's
# shot: board_in SHOT SIDE.
board_in() {
  convert "$tmp/$1.png" -crop "195x515+$(($2 * 225))+0" +repage "$tmp/$1-$2.png"
  "$CHECK" board "$tmp/$1-$2.png" "$DATA/img/game.png" | tail -n 16
}

# True when two boards read from shots agree in every cell both can read.
same_board() {
  local a=$1 b=$2 i
  [ "${#a}" -eq "${#b}" ] || return 1
  for ((i = 0; i < ${#a}; i++)); do
    [ "${a:i:1}" = "?" ] || [ "${b:i:1}" = "?" ] || [ "${a:i:1}" = "${b:i:1}" ] || return 1
  done
}

# The window of the game started as NAME, waited for up to 10 s; false when none comes.
window_of() {
  local pid_var="pid_$1" found
  for _ in $(seq 100); do
    found=$(xdotool search --pid "${!pid_var}" 2>/dev/null | head -1)
    [ -n "$found" ] && echo "$found" && return 0
    sleep 0.1
  done
  return 1
}

# Escape to the game started as NAME, and its exit status checked.
quit_game() {
  local name=$1 w pid_var="pid_$1" status
  w=$(window_of "$name") && xdotool key --window "$w" Escape 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "${!pid_var}" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "${!pid_var}" 2>/dev/null; then
    fail "$name: still running 10 s after Escape"
    kill -9 "${!pid_var}"
  fi
  wait "${!pid_var}"
  status=$?
  [ "$status" -eq 0 ] && ok "$name: Escape, exit status 0" || fail "$name: Escape, exit status $status"
}

# A live race between two desktops through a real board of the test's own: --race-online prints
# the link with the settings' site, --join takes the whole link with --board and --name in place
# of settings, a late --watch takes the code alone; the joiner's connection drops once and comes
# back; the race runs to its end, both players and the watcher print the same result, each board
# drawn in every window as its player ended it, the race kept, and the new names' tokens kept. Then what goes wrong:
# no board named, a board that is not there, said once, and a race the board does not know.
case_online() {
  : "${BOARD:?}"
  "$BOARD" --help | grep -q -- '--races ' || { echo "skipped: this murvo-board holds no live races"; exit 77; }
  start_x 1400x600
  start_board || return
  printf 'murvo-settings 1\nboard %s\nplayer ann\nsite https://murvo.example/play/\n' "$board_url" >"$tmp/settings.ann"
  mkdir -p "$tmp/ann/config/murvo" && cp "$tmp/settings.ann" "$tmp/ann/config/murvo/settings"
  launch ann --race-online
  local link code
  if wait_for_line '^Send this link to race: ' "$tmp/ann.out" 30; then
    link=$(sed -n 's/^Send this link to race: //p' "$tmp/ann.out")
    [[ "$link" =~ ^https://murvo.example/play/#race=[BCDFGHJKLMNPQRSTVWXZ]{6}$ ]] &&
      ok "--race-online prints the link to send: $link" || fail "--race-online printed '$link'"
  else
    fail "--race-online printed no link: $(cat "$tmp/ann.out" "$tmp/ann.err")"
    return
  fi
  code=${link##*=}
  # Each window in a place of its own on the screen, so that each is seen whole.
  local w
  w=$(window_of ann) && xdotool windowmove "$w" 0 0 || fail "--race-online: no window"
  # bob reaches the board through a proxy, which cuts his connection once while he races.
  start_proxy || return
  launch bob --join "$link" --board "$proxy_url" --name bob
  w=$(window_of bob) && xdotool windowmove "$w" 460 0 || fail "--join: no window"
  wait_for_line '^The race is on: ann against bob, deal [0-9]*\.$' "$tmp/ann.out" 30 &&
    ok "ann: $(grep '^The race is on' "$tmp/ann.out")" || fail "the race did not start: $(cat "$tmp/ann.out" "$tmp/ann.err")"
  # bob makes runs on his own board, the left one, so that the race has a winner.
  local made=0 at
  w=$(window_of bob)
  for _ in $(seq 60); do
    [ "$made" -ge 3 ] && break
    shot_of bob play
    convert "$tmp/play.png" -crop 195x515+0+0 +repage "$tmp/play-left.png"
    if at=$("$CHECK" swap "$tmp/play-left.png" "$DATA/img/game.png" 2>/dev/null); then
      # shellcheck disable=SC2086
      xdotool mousemove --window "$w" $at click 1 2>/dev/null
      made=$((made + 1))
      sleep 1
    fi
    sleep 0.3
  done
  [ "$made" -gt 0 ] && ok "bob swapped $made times for runs" || fail "bob found no swap for a run"
  # His connection drops: the game goes on, and he is back at once through a new one.
  kill -USR1 "$proxy_pid"
  wait_for_line '^taken$' "$tmp/proxy.log" 1
  for _ in $(seq 100); do
    [ "$(grep -c '^taken$' "$tmp/proxy.log")" -ge 2 ] && break
    sleep 0.1
  done
  [ "$(grep -c '^taken$' "$tmp/proxy.log")" -ge 2 ] && ok "bob's connection dropped and he came back within 10 s" ||
    fail "bob did not come back: $(cat "$tmp/proxy.log" "$tmp/bob.err")"
  # The watcher comes late, once the race runs: it catches up from the board's record of it.
  launch cat --watch "$code" --board "$board_url"
  w=$(window_of cat) && xdotool windowmove "$w" 920 0 || fail "--watch: no window"
  local who result
  for who in ann bob cat; do
    if wait_for_line '^Race over: ' "$tmp/$who.out" 200; then
      ok "$who: $(grep '^Race over: ' "$tmp/$who.out")"
    else
      fail "$who: the race did not end: $(cat "$tmp/$who.out" "$tmp/$who.err")"
    fi
  done
  result=$(grep '^Race over: ' "$tmp/ann.out")
  [ "$(grep '^Race over: ' "$tmp/bob.out")" = "$result" ] && [ "$(grep '^Race over: ' "$tmp/cat.out")" = "$result" ] &&
    ok "both players and the watcher were told the same result" || fail "the results differ"
  # Each board as its player ended it, and as the other player and the watcher drew it from its
  # stream: the same cells. A player's own board is on the left; the watcher's are seats 0, 1.
  sleep 0.5
  shot_of ann end-ann
  shot_of bob end-bob
  shot_of cat end-cat
  local ann_own bob_own
  ann_own=$(board_in end-ann 0)
  bob_own=$(board_in end-bob 0)
  [ "$(tr -cd '1-6' <<<"$ann_own" | wc -c)" -ge 20 ] && [ "$(tr -cd '1-6' <<<"$bob_own" | wc -c)" -ge 20 ] &&
    ok "both boards are read from the shots" || fail "the boards were not read: ann's $ann_own bob's $bob_own"
  same_board "$ann_own" "$(board_in end-bob 1)" && ok "bob's window draws ann's board as she ended it" ||
    fail "ann's board in bob's window: $(board_in end-bob 1), not $ann_own"
  same_board "$bob_own" "$(board_in end-ann 1)" && ok "ann's window draws bob's board as he ended it" ||
    fail "bob's board in ann's window: $(board_in end-ann 1), not $bob_own"
  same_board "$ann_own" "$(board_in end-cat 0)" && same_board "$bob_own" "$(board_in end-cat 1)" &&
    ok "the late watcher draws both boards as they ended" || fail "the watcher's boards: $(board_in end-cat 0) / $(board_in end-cat 1)"
  # The board keeps the race, its names, points and winner those of the result said. (Both
  # boards clear runs of their own now and then; bob's swaps most likely make him the winner.)
  local kept
  kept=$(python3 -c 'import json, sys, urllib.request
r = json.load(urllib.request.urlopen(sys.argv[1] + "races?name=bob"))["races"][0]
n, p, w = r["names"], r["points"], r["winner"]
d = abs(p[1] - p[0])
said = "A draw." if w == -1 else "%s won by %d point%s." % (n[w], d, "" if d == 1 else "s")
ok = n == ["ann", "bob"] and (w == -1) == (p[0] == p[1]) and (w == -1 or p[w] > p[1 - w])
print(("" if ok else "wrong: ") + "%s %d, %s %d: %s" % (n[0], p[0], n[1], p[1], said))' "$board_url" 2>&1)
  [ "Race over: ${kept#*: }" = "$result" ] && [ "${kept#wrong}" = "$kept" ] &&
    ok "the board keeps the race as it was said: $kept" || fail "the board keeps '$kept' of the race that ended '$result'"
  grep -q "^token $board_url ann " "$tmp/ann/data/murvo/world" && grep -q "^token $proxy_url bob " "$tmp/bob/data/murvo/world" &&
    ok "each new name's token is kept for its board" ||
    fail "tokens: $(cat "$tmp/ann/data/murvo/world" "$tmp/bob/data/murvo/world" 2>&1)"
  for who in ann bob cat; do
    [ -s "$tmp/$who.err" ] && fail "$who said on standard error: $(cat "$tmp/$who.err")"
    quit_game "$who"
  done

  # What goes wrong, each said in one line.
  local said
  said=$(env XDG_CONFIG_HOME="$tmp/none" XDG_DATA_HOME="$tmp/none" ASAN_OPTIONS=detect_leaks=0 "$GAME" --race-online 2>&1)
  [ $? -eq 1 ] && [ "$said" = "murvo: no board is named to race on: give --board URL, or add the line 'board https://...' to $tmp/none/murvo/settings" ] &&
    ok "no board named: '$said'" || fail "no board named: '$said'"
  said=$(env XDG_CONFIG_HOME="$tmp/none" XDG_DATA_HOME="$tmp/none" ASAN_OPTIONS=detect_leaks=0 "$GAME" --join "$code" --board "$board_url" 2>&1)
  [ $? -eq 1 ] && [ "$said" = "murvo: no name to race under: give --name NAME, or add the line 'player NAME' to $tmp/none/murvo/settings" ] &&
    ok "no name: '$said'" || fail "no name: '$said'"
  local closed
  closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  launch gone --race-online --board "http://127.0.0.1:$closed" --name dee
  window_of gone >/dev/null || fail "a board not there: no window"
  wait_for_line "can't reach" "$tmp/gone.err" 10
  # Several tries fail meanwhile, said once.
  sleep 3
  said=$(cat "$tmp/gone.err")
  [ "$said" = "murvo: can't reach the board at http://127.0.0.1:$closed: Connection refused" ] &&
    ok "a board not there is said once: '$said'" || fail "a board not there: '$said'"
  quit_game gone
  launch lost --join BCDFGH --board "$board_url" --name eve
  window_of lost >/dev/null || fail "a race the board does not know: no window"
  if wait_for_line '^murvo: the board refused: ' "$tmp/lost.err" 20; then
    ok "a race the board does not know: $(cat "$tmp/lost.err")"
    [ "$(wc -l <"$tmp/lost.err")" -eq 1 ] || fail "the refusal is said more than once: $(cat "$tmp/lost.err")"
  else
    fail "a race the board does not know: $(cat "$tmp/lost.out" "$tmp/lost.err")"
  fi
  quit_game lost
  kill "$board_pid" "$proxy_pid" 2>/dev/null
  wait "$board_pid" "$proxy_pid" 2>/dev/null
}

case_name=${1:-}
case $case_name in
  play | quit | faults | sound | music | period | storm | options | nodisplay | scale | fullscreen | wait | replay | seeded | \
    world | race | online | smoke | longplay | gif)
    "case_$1" ;;
  *) echo "usage: e2e.sh play|quit|faults|sound|music|period|storm|options|nodisplay|scale|fullscreen|wait|replay|seeded|world|race|online|smoke|longplay|gif" >&2
    exit 2 ;;
esac
echo "$failures failures"
[ "$failures" -eq 0 ]
