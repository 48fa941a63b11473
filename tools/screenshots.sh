#!/bin/bash
# Takes the four screenshots of the real game under Xvfb (the help screen, a game in play,
# the paused board and game over), a race at its end, a short animated GIF of play, and the page of the web
# version in Chromium, on a desktop, on a phone, and at the end of today's deal with its line
# to share, and writes them to docs/screenshots/. Needs what ./setup.sh test needs.
#   tools/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/shots
mkdir -p docs/screenshots
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX="$PWD/$build/prefix" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cmake --install "$build" >/dev/null
GAME=$PWD/$build/prefix/bin/murvo DATA=$PWD/$build/prefix/share/murvo \
  CHECK=$PWD/$build/tests/murvo-shotcheck XCLOSE=$PWD/$build/tests/murvo-xclose SHOTS=$PWD/docs/screenshots \
  bash tests/e2e/e2e.sh play
GAME=$PWD/$build/prefix/bin/murvo DATA=$PWD/$build/prefix/share/murvo \
  CHECK=$PWD/$build/tests/murvo-shotcheck XCLOSE=$PWD/$build/tests/murvo-xclose SHOTS=$PWD/docs/screenshots \
  SEEDED=$PWD/$build/tools/murvo-seeded-game bash tests/e2e/e2e.sh race
GAME=$PWD/$build/prefix/bin/murvo DATA=$PWD/$build/prefix/share/murvo \
  CHECK=$PWD/$build/tests/murvo-shotcheck XCLOSE=$PWD/$build/tests/murvo-xclose GIF=$PWD/docs/screenshots/play.gif \
  bash tests/e2e/e2e.sh gif
site=$(tools/make-web.sh . build/shots-web)
CHROMIUM=$(command -v chromium) node tests/web/screenshot.mjs "$site" docs/screenshots/web.png docs/screenshots/phone.png \
  docs/screenshots/share.png
echo "wrote docs/screenshots/{help,play,paused,over,race,web,phone,share}.png and docs/screenshots/play.gif"
