#!/bin/bash
# Gets murvo from a fresh Debian 12 machine to a running game or a tested tree: installs the
# Debian packages that are missing, builds, installs, and plays, tests or measures.
#   ./setup.sh play    build, install (root: /usr/local, others: ~/.local) and start the game
#   ./setup.sh test    build a plain and a sanitized tree, each into a prefix of its own, and run
#                      every test in both; the last line is ctest's summary
#   ./setup.sh bench   build the benchmarks and run them
#   ./setup.sh deb     build the Debian package, build/deb/murvo_<version>_<arch>.deb
#   ./setup.sh web [PORT] [--board URL]  build the game for the browser into build/web/site/ and
#                      serve it on http://127.0.0.1:PORT/ (8000 by default) until stopped; with
#                      --board, point it at that board from then on (build/web/board.json)
#   ./setup.sh board [PORT]  build and install the world's table, murvo-board, and serve it on
#                      http://127.0.0.1:PORT/ (8080 by default) with its SQLite database in
#                      $XDG_DATA_HOME/murvo-board/, until stopped
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

build_packages="cmake g++ make pkg-config libsdl1.2-dev libsdl-image1.2-dev libsdl-mixer1.2-dev
  librsvg2-bin fonts-dejavu-core lame libcurl4-openssl-dev libnotify-dev nlohmann-json3-dev"
board_packages="cmake g++ make pkg-config libboost1.81-dev nlohmann-json3-dev libsqlite3-dev libpq-dev
  libutf8proc-dev libssl-dev libicu-dev"
test_packages="libgtest-dev postgresql curl python3 python3-websockets xvfb xauth xdotool x11-apps x11-utils imagemagick desktop-file-utils appstream groff-base clang libclang-rt-14-dev
  git debhelper dpkg-dev lintian musl-tools dbus-daemon dbus-bin dunst xclip"
deb_packages="debhelper dpkg-dev"
web_packages="emscripten python3 brotli"
web_test_packages="emscripten brotli nodejs chromium-headless-shell chromium firefox-esr webkit2gtk-driver
  python3-selenium pulseaudio"
bench_packages="libbenchmark-dev xvfb xauth xdotool ltris wrk hey postgresql curl redis-server"

# Installs what is missing of the given packages: as root with apt-get, otherwise by printing
# the one line to run and stopping.
need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "murvo needs these Debian packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Installs the pinned browser driver of the page's tests, from tests/web/package-lock.json.
web_test_driver() {
  command -v npm >/dev/null || need npm
  npm ci --prefix tests/web --no-audit --no-fund --loglevel=error
}

# Configures, builds and installs one tree: build dir, install prefix, extra cmake options.
build_tree() {
  local dir=$1 prefix=$2
  shift 2
  cmake -S "$here" -B "$dir" -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build "$dir" -j "$jobs"
  cmake --install "$dir"
}

case "${1:-}" in
  play)
    # shellcheck disable=SC2086
    need $build_packages
    if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
    build_tree build/play "$prefix" -DBUILD_TESTING=OFF -DMURVO_BOARD=OFF
    exec "$prefix/bin/murvo"
    ;;
  test)
    # shellcheck disable=SC2086
    need $build_packages $board_packages $test_packages $web_test_packages
    web_test_driver
    status=0
    build_tree build/test "$here/build/test/prefix"
    (cd build/test && ctest -j "$jobs" --output-on-failure) || status=1
    build_tree build/sanitize "$here/build/sanitize/prefix" -DMURVO_SANITIZE=ON
    (cd build/sanitize && ctest -j "$jobs" --output-on-failure) || status=1
    exit $status
    ;;
  bench)
    # shellcheck disable=SC2086
    need $build_packages $board_packages $bench_packages
    build_tree build/bench "$here/build/bench/prefix" -DBUILD_TESTING=OFF -DMURVO_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release
    exec "$here/build/bench/bench/murvo_bench"
    ;;
  deb)
    # shellcheck disable=SC2086
    need $build_packages $deb_packages
    deb=$(tools/make-deb.sh "$here" build/deb)
    echo "built $deb; install it with: sudo apt-get install $deb"
    ;;
  web)
    port=8000
    board=
    shift
    while [ $# -gt 0 ]; do
      case $1 in
        --board) board=${2:-}; shift $(($# > 1 ? 2 : 1)) ;;
        *) port=$1; shift ;;
      esac
    done
    # The board's address goes in a JSON string as it is: nothing in it may end that string.
    if [ -n "$board" ] && ! [[ $board =~ ^https?://[^\"[:space:][:cntrl:]]+$ ]]; then
      echo "setup.sh web: --board takes an http:// or https:// address, not '$board'" >&2
      exit 2
    fi
    # shellcheck disable=SC2086
    need $build_packages $web_packages
    mkdir -p build/web
    [ -n "$board" ] && printf '{"url": "%s"}\n' "$board" >build/web/board.json
    site=$(tools/make-web.sh "$here" build/web)
    echo "murvo is served on http://127.0.0.1:$port/ (stop with Ctrl-C); copying $site to any web server publishes it"
    exec python3 tools/serve-web.py "$site" "$port"
    ;;
  board)
    port=${2:-8080}
    # shellcheck disable=SC2086
    need $build_packages $board_packages
    if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
    build_tree build/board "$prefix" -DBUILD_TESTING=OFF
    exec "$prefix/bin/murvo-board" --port "$port"
    ;;
  *)
    echo "usage: ./setup.sh play|test|bench|deb|web|board [PORT], ./setup.sh web [PORT] [--board URL]" >&2
    exit 2
    ;;
esac
