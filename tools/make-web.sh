#!/bin/bash
# Builds the game for the browser into OUT/site/: the rules, the presentation and the shell of
# the desktop game, with the browser's own shell files, compiled to WebAssembly by Debian's
# emscripten; the media, made and installed by the native build, the pictures packed and
# mounted at the data directory the game is built for and the sounds beside them for the page
# to fetch after the first frame; and the page, its manifest, icons and worker. Needs no network.
#   tools/make-web.sh SOURCE OUT     prints the site's directory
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
# frame from sounds/ (web.html's list of what is coming).
rm -rf "$out/packed"
mkdir -p "$out/packed"
cp -r "$out/stage$datadir/." "$out/packed/"
coming=()
for file in "$out/packed/"wav/*.wav "$out/packed/"mp3/*.mp3; do
  [ -f "$file" ] || continue
  head -c 16 "$out/stage$datadir/${file#"$out/packed/"}" >"$file"
  coming+=("${file#"$out/packed/"}")
done

# Debian's emcc runs its optimiser on Debian's own acorn, whatever node is first on the path.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
rm -rf "$out/site"
mkdir -p "$out/site"
version=$(sed -n 's/^project(murvo VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
cd "$src"
em++ -std=c++17 -O2 -Wall -Wextra -I. "-DMURVO_DATADIR=\"$datadir\"" "-DMURVO_VERSION=\"$version\"" \
  rules/*.cpp present/*.cpp keep/*.cpp app/input.cpp app/options.cpp app/keeping.cpp app/record.cpp app/share.cpp app/main.cpp \
  app/web.cpp app/web_display.cpp app/web_pad.cpp app/web_keep.cpp \
  -Wl,--wrap=rand -Wl,--wrap=exit -Wl,--wrap=Mix_LoadWAV_RW -Wl,--wrap=Mix_LoadMUS -Wl,--wrap=Mix_PlayChannelTimed \
  -lidbfs.js \
  -sASYNCIFY -sASYNCIFY_IGNORE_INDIRECT -sENVIRONMENT=web -sEXPORTED_FUNCTIONS=_main,_SDL_RWFromFile,_SDL_FreeRW,_murvo_state \
  --preload-file "$out/packed@$datadir" --use-preload-plugins \
  -o "$out/site/murvo.js"
list=$(printf '"%s", ' "${coming[@]}")
sed -e "s|@COMING@|${list%, }|" -e "s|@DATADIR@|$datadir|" app/web.html >"$out/site/index.html"
for file in "${coming[@]}"; do
  mkdir -p "$out/site/sounds/$(dirname "$file")"
  cp "$out/stage$datadir/$file" "$out/site/sounds/$file"
done
cp "$out/stage$datadir/img/help.png" "$out/site/help.png"

# What installs the page: its manifest, its icons drawn from the game's own icon, and the worker
# that keeps the site for visits with no network, its cache named by the content of the site.
cp app/web_manifest.webmanifest "$out/site/manifest.webmanifest"
for size in 32 192 512; do
  rsvg-convert -w $size -h $size data/img/icon.svg -o "$out/site/icon-$size.png"
done
cd "$out/site"
files=(index.html murvo.js murvo.wasm murvo.data help.png manifest.webmanifest icon-32.png icon-192.png icon-512.png)
for file in "${coming[@]}"; do files+=("sounds/$file"); done
content=$(cat "${files[@]}" | sha256sum | cut -c1-16)
list=$(printf '"./", '; printf '"%s", ' "${files[@]}")
sed -e "s/@CONTENT@/$content/" -e "s|@FILES@|${list%, }|" "$src/app/web_worker.js" >sw.js
echo "$out/site"
