#!/bin/bash
# Makes docs/contact-sheet.png: every region of the sprite sheet, scaled up three times over a
# checkerboard (so that transparency shows), each labelled with its index and name.
#   tools/contact-sheet.sh [BUILD_DIR]     (default build/shots, made as tools/screenshots.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/shots}
if [ ! -x "$build/tools/murvo-regions" ]; then
  cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX="$PWD/$build/prefix" >/dev/null
fi
cmake --build "$build" --target murvo-regions media >/dev/null
sheet=$build/media/img/game.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tiles=()
while IFS=$'\t' read -r index name x y w h; do
  out=$tmp/$(printf %02d "$index").png
  convert -size $((w * 3))x$((h * 3)) pattern:checkerboard \
    \( "$sheet" -crop "${w}x${h}+${x}+${y}" +repage -filter point -resize 300% \) -composite \
    -background '#20243a' -fill white -font DejaVu-Sans -pointsize 13 label:"$index $name" -gravity center -append \
    "$out"
  tiles+=("$out")
done < <("$build/tools/murvo-regions")
montage "${tiles[@]}" -tile 6x -geometry +8+8 -background '#20243a' docs/contact-sheet.png
echo "wrote docs/contact-sheet.png"
