#!/bin/bash
# The page in the other engines: Firefox ESR (through puppeteer-core) and WebKitGTK (through
# WebKitWebDriver and Debian's Selenium), each a smaller pass than Chromium's. Firefox's sound
# runs only with a sound server, so a PulseAudio of the test's own plays into a null sink; and
# WebKitGTK's browser gets an X server of its own. Both play one seeded game as a link, made
# by SEEDED and checked against DUMP.
#   engines_test.sh SITE CHECK MEDIA DUMP SEEDED
set -u
here=$(cd "$(dirname "$0")" && pwd)
site=$1 check=$2 media=$3 dump=$4 seeded=$5
tmp=$(mktemp -d)
xpid=
cleanup() {
  pulseaudio --kill 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --load=module-null-sink \
  --load="module-native-protocol-unix socket=$tmp/pulse" 2>/dev/null
export PULSE_SERVER=unix:$tmp/pulse
Xvfb -displayfd 3 -screen 0 1024x1300x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
status=0
link=$("$seeded" 1431789288 --date 20270101 --link 2>/dev/null) || status=1
node "$here/engines_test.mjs" "$site" "$check" "$media" "$(command -v firefox-esr)" "$dump" "$link" || status=1
# Debian's Selenium is Debian's Python's.
/usr/bin/python3 "$here/webkit_test.py" "$site" "$check" "$media" "$dump" "$link" 2>/dev/null || status=1
exit $status
