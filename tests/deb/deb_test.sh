#!/bin/bash
# The Debian package, as a packager and a player meet it.
#   deb_test.sh contents DEB    its fields, its files (the install list in Debian's layout), its
#                               copyright file, its fixed data directory, and lintian's verdict
#   deb_test.sh installed DEB   as root with CI set: installs it with apt-get, plays the installed
#                               game through the end-to-end smoke case, purges it and looks for
#                               anything left; elsewhere it is skipped (status 77) and says why
# The environment names what the checks need:
#   VERSION  the project's version     LIST    tests/install-list.txt
#   E2E      tests/e2e/e2e.sh, with CHECK and XCLOSE for it
set -u
deb=${2:?usage: deb_test.sh contents|installed DEB}
: "${VERSION:?}" "${LIST:?}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
finish() {
  echo "$failures failures"
  [ "$failures" -eq 0 ]
  exit
}

# The installed files of a cmake install, as the package lays them out; the world's table
# stays out of the game's package.
debian_layout() {
  grep -v murvo-board "$LIST" |
    sed -e 's|^bin/|usr/games/|' -e 's|^share/murvo/|usr/share/games/murvo/|' -e 's|^share/|usr/share/|' \
      -e 's|\.6$|.6.gz|'
  printf '%s\n' usr/share/doc/murvo/copyright usr/share/doc/murvo/changelog.gz
}

contents() {
  local field want got
  for field in Package:murvo "Version:$VERSION" "Architecture:$(dpkg --print-architecture)" Section:games; do
    want=${field#*:}
    got=$(dpkg-deb -f "$deb" "${field%%:*}")
    [ "$got" = "$want" ] && ok "${field%%:*} $got" || fail "${field%%:*} is '$got', not '$want'"
  done
  local depends lib
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libsdl1.2debian libsdl-image1.2 libsdl-mixer1.2; do
    case ", $depends" in *", $lib "*) ok "depends on $lib" ;; *) fail "Depends has no $lib: $depends" ;; esac
  done
  # The network and the notification are opened only when used: recommended, never required.
  local recommends
  recommends=$(dpkg-deb -f "$deb" Recommends)
  for lib in libcurl4 libnotify4; do
    case ", $depends" in *", $lib"[\ ,]* | *", $lib") fail "Depends names $lib: $depends" ;; esac
    case ", $recommends," in *", $lib,"*) ok "recommends $lib" ;; *) fail "Recommends has no $lib: $recommends" ;; esac
  done

  local files expected
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
  expected=$(debian_layout | sort)
  if [ "$files" = "$expected" ]; then
    ok "the package holds the $(echo "$files" | wc -l) files of the list"
  else
    fail "the files differ from the list (< package, > list):"
    diff <(echo "$files") <(echo "$expected")
  fi

  local tmp
  tmp=$(mktemp -d)
  dpkg-deb -x "$deb" "$tmp"
  head -n 1 "$tmp/usr/share/doc/murvo/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
    ok "the copyright file is machine-readable" || fail "the copyright file lacks its Format line"
  grep -q '^License: Expat' "$tmp/usr/share/doc/murvo/copyright" && ok "under the Expat (MIT) licence" ||
    fail "the copyright file names no Expat licence"
  grep -aq '/usr/share/games/murvo/img/game.png' "$tmp/usr/games/murvo" && ok "the game reads /usr/share/games/murvo/" ||
    fail "the game does not read its data from /usr/share/games/murvo/"
  gzip -t "$tmp/usr/share/man/man6/murvo.6.gz" && ok "the manual page is gzipped" || fail "the manual page is not gzipped"
  rm -rf "$tmp"

  local said
  said=$(lintian --pedantic "$deb" 2>&1 | grep -v '^running with root privileges')
  if echo "$said" | grep -q '^E: '; then
    fail "lintian reports errors:"
    echo "$said"
  else
    ok "lintian reports no error"
    [ -n "$said" ] && echo "$said"
  fi
}

installed() {
  if [ "$(id -u)" -ne 0 ] || [ -z "${CI:-}" ]; then
    echo "skipped: installing the package is tried only as root with CI set, as CI runs the tests"
    exit 77
  fi
  : "${E2E:?}"
  if dpkg-query -W -f='${Status}' murvo 2>/dev/null | grep -q "install ok installed"; then
    fail "murvo is installed already; this test installs and purges it"
    finish
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >/dev/null 2>&1 ||
    { fail "apt-get install $deb"; finish; }
  ok "apt-get installed $deb"
  local owned
  owned=$(dpkg-query -L murvo)
  GAME=/usr/games/murvo DATA=/usr/share/games/murvo bash "$E2E" smoke || fail "the installed game's smoke case"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y murvo >/dev/null 2>&1 || fail "apt-get purge murvo"
  dpkg-query -W murvo >/dev/null 2>&1 && fail "dpkg still knows murvo after the purge"
  local left=() path
  while read -r path; do
    # Directories the package shares with others (/usr/share, /usr/games) stay, as they should.
    [ -e "$path" ] && { [ ! -d "$path" ] || [[ $path == */murvo* ]]; } && left+=("$path")
  done <<<"$owned"
  [ ${#left[@]} -eq 0 ] && ok "purged: none of its $(echo "$owned" | wc -l) paths is left" ||
    fail "left after the purge: ${left[*]}"
}

case ${1:-} in
  contents | installed) "$1" ;;
  *) echo "usage: deb_test.sh contents|installed DEB" >&2; exit 2 ;;
esac
finish
