#!/bin/bash
# Builds the game for the browser into OUT/site/: the rules, the presentation and the shell of
# the desktop game, with the browser's own shell files, compiled to WebAssembly by Debian's
# emscripten; the media, made and installed by the native build, the pictures packed and
# mounted at the data directory the game is built for and the sounds beside them for the page
# to fetch after the first frame; and the page (web/: its HTML, stylesheet and modules), its
# manifest, icons and worker. Needs no network.
#   tools/make-web.sh SOURCE OUT     prints the site's directory; OUT/board.json, if there, goes
#                                    into the site
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# The default prefix's data directory, as on the desktop.
prefix=/usr/local
datadir=$prefix/share/murvo/

# The media, made as the desktop build makes them and installed into a stage.
cmake -S "$src" -B "$out/native" -DCMAKE_INSTALL_PREFIX=$prefix -DBUILD_TESTING=OFF -DMURVO_BOARD=OFF >"$out/native.log" ||
  { cat "$out/native.log" >&2; exit 1; }
cmake --build "$out/native" -j "$jobs" >>"$out/native.log" 2>&1 || { tail -n 40 "$out/native.log" >&2; exit 1; }
rm -rf "$out/stage"
DESTDIR=$out/stage cmake --install "$out/native" >>"$out/native.log"

# The pictures are packed whole, to draw the first frame; of the sounds and the music, only
# their first bytes, for the game's checks, while the page fetches them whole after the first
# frame from sounds/ (the list of what is coming, in the page's js/build.js).
rm -rf "$out/packed"
mkdir -p "$out/packed"
cp -r "$out/stage$datadir/." "$out/packed/"
# With keys, the page's help picture is its own (web/img/help.svg): its keys are the page's, as
# Escape, which pauses where there is nothing to quit to; the desktop's stays as it is.
rsvg-convert --format=png "$src/web/img/help.svg" -o "$out/packed/img/help.png"
coming=()
for file in "$out/packed/"wav/*.wav "$out/packed/"mp3/*.mp3; do
  [ -f "$file" ] || continue
  head -c 16 "$out/stage$datadir/${file#"$out/packed/"}" >"$file"
  coming+=("${file#"$out/packed/"}")
done

# On a touch screen the game shows pictures of the page's own that speak of taps and buttons,
# not keys: the help screen from web/img/help-touch.svg, and the sheet with its prompt to play
# said as a tap. They are not packed: only a touch screen's page fetches them (js/arrival.js),
# and the desktop's stay as they are.
rm -rf "$out/touch"
mkdir -p "$out/touch"
rsvg-convert --format=png "$src/web/img/help-touch.svg" -o "$out/touch/help-touch.png"
sed 's|>Press S to play</text>|>Tap New game</text>|' "$src/data/img/game.svg" >"$out/game-touch.svg"
grep -q '>Tap New game</text>' "$out/game-touch.svg" || { echo "make-web.sh: no prompt to play in game.svg" >&2; exit 1; }
rsvg-convert --format=png "$out/game-touch.svg" -o "$out/touch/game-touch.png"

# Debian's emcc runs its optimiser on Debian's own acorn, whatever node is first on the path.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
rm -rf "$out/site"
mkdir -p "$out/site"
version=$(sed -n 's/^project(murvo VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
# The live race's client reads its frames with nlohmann-json, header only: its headers alone are
# put in the way of emscripten's, never the rest of the system's.
mkdir -p "$out/include"
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"
cd "$src"
em++ -std=c++17 -O2 -Wall -Wextra -I. -isystem "$out/include" "-DMURVO_DATADIR=\"$datadir\"" "-DMURVO_VERSION=\"$version\"" \
  rules/*.cpp present/*.cpp keep/*.cpp app/input.cpp app/options.cpp app/keeping.cpp app/race.cpp app/record.cpp app/share.cpp app/watch.cpp app/main.cpp \
  app/online.cpp app/web.cpp app/web_display.cpp app/web_pad.cpp app/web_keep.cpp app/web_deal.cpp app/web_race.cpp app/web_world.cpp app/web_online.cpp \
  -Wl,--wrap=rand -Wl,--wrap=_Z11game_createv -Wl,--wrap=exit -Wl,--wrap=Mix_LoadWAV_RW -Wl,--wrap=Mix_LoadMUS -Wl,--wrap=Mix_PlayChannelTimed \
  -lidbfs.js \
  -sASYNCIFY -sASYNCIFY_IGNORE_INDIRECT -sENVIRONMENT=web -sEXPORTED_FUNCTIONS=_main,_SDL_RWFromFile,_SDL_FreeRW,_murvo_state,_murvo_music_volume,$(sed -n 's/^extern "C" EMSCRIPTEN_KEEPALIVE [^(]* \**\(murvo_[a-z_]*\)(.*/_\1/p' app/web_deal.cpp app/web_race.cpp app/web_online.cpp | paste -sd,) \
  --preload-file "$out/packed@$datadir" --use-preload-plugins \
  -o "$out/site/murvo.js"
cp web/style.css "$out/site/"
mkdir -p "$out/site/js"
cp web/js/*.js "$out/site/js/"
# Every module asked for with the page, not each after the one that imports it.
modules=$(cd web && for file in js/*.js; do printf '<link rel="modulepreload" href="%s">' "$file"; done)
sed "s|<!-- @MODULES@ -->|$modules|" web/index.html >"$out/site/index.html"
list=$(printf '"%s", ' "${coming[@]}")
sed -e "s|@COMING@|${list%, }|" -e "s|@DATADIR@|$datadir|" web/js/build.js >"$out/site/js/build.js"
for file in "${coming[@]}"; do
  mkdir -p "$out/site/sounds/$(dirname "$file")"
  cp "$out/stage$datadir/$file" "$out/site/sounds/$file"
done
cp "$out/packed/img/help.png" "$out/site/help.png"
# The board the host pointed the site at (./setup.sh web --board writes it beside the site),
# put in again at every build, since the site is made afresh.
[ -f "$out/board.json" ] && cp "$out/board.json" "$out/site/board.json"
cp "$out/touch/"*.png "$out/site/"

# What installs the page: its manifest, its icons drawn from the game's own icon, and the worker
# that keeps the site for visits with no network, its cache named by the content of the site.
cp web/manifest.webmanifest "$out/site/manifest.webmanifest"
for size in 32 192 512; do
  rsvg-convert -w $size -h $size data/img/icon.svg -o "$out/site/icon-$size.png"
done
# The maskable icon, which a phone crops to its own shape: the icon's own background to the
# edges, and the icon within the safe zone, the circle of 80 % of the width at its centre.
{
  echo '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">'
  echo '<rect width="100" height="100" fill="#141a36"/><g transform="translate(22 22) scale(1.75)">'
  sed -n '/^<svg/,/^<\/svg>/p' data/img/icon.svg | sed '1d;$d'
  echo '</g></svg>'
} >"$out/maskable.svg"
rsvg-convert -w 512 -h 512 "$out/maskable.svg" -o "$out/site/icon-maskable-512.png"
cd "$out/site"
files=(index.html style.css js/*.js murvo.js murvo.wasm murvo.data help.png help-touch.png game-touch.png manifest.webmanifest icon-32.png icon-192.png icon-512.png
  icon-maskable-512.png)
for file in "${coming[@]}"; do files+=("sounds/$file"); done
content=$(cat "${files[@]}" | sha256sum | cut -c1-16)
list=$(printf '"./", '; printf '"%s", ' "${files[@]}")
sed -e "s/@CONTENT@/$content/" -e "s|@FILES@|${list%, }|" "$src/web/sw.js" >sw.js

# Beside each file, the same compressed, for a host to send where the browser takes it: gzip,
# and brotli where Debian's brotli is installed; kept only where it saves a tenth or more.
for file in "${files[@]}" sw.js; do
  [ "$file" = ./ ] && continue
  size=$(stat -c %s "$file")
  gzip -9 -n -k -f "$file"
  command -v brotli >/dev/null && brotli -q 11 -k -f "$file"
  for packed in "$file.gz" "$file.br"; do
    [ -f "$packed" ] && [ $(($(stat -c %s "$packed") * 10)) -gt $((size * 9)) ] && rm "$packed"
  done
done
echo "$out/site"
