#!/bin/bash
# What the documents say of the game, checked against the game:
#   docs_test.sh options GAME MANPAGE          the manual's OPTIONS name exactly the options of --help
#   docs_test.sh version VERSION MANPAGE META  the configured manual page and metainfo carry VERSION
set -u
fail() { echo "FAIL: $*"; exit 1; }
case ${1:-} in
  options)
    game=$2 page=$3
    from_help=$("$game" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort)
    from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH/p' "$page" | sed -n 's/^\.BI\{0,1\} \(\\-\\-[a-z\-]*\).*/\1/p' |
      sed 's/\\-/-/g' | sort)
    [ -n "$from_help" ] || fail "--help lists no option"
    [ "$from_help" = "$from_page" ] || fail "--help lists $(echo $from_help), the manual page $(echo $from_page)"
    echo "ok: --help and the manual page both list $(echo $from_help)"
    ;;
  version)
    version=$2 page=$3 meta=$4
    [ -n "$version" ] || fail "no version given"
    grep -q "^\.TH MURVO 6 [0-9-]* \"murvo $version\" " "$page" || fail "the manual page's title: $(grep '^\.TH' "$page")"
    grep -q "<release version=\"$version\" " "$meta" || fail "the metainfo's release: $(grep '<release ' "$meta")"
    ! grep -q '@[A-Z_]*@' "$page" "$meta" || fail "a substitution left undone: $(grep -h '@[A-Z_]*@' "$page" "$meta")"
    echo "ok: the manual page and the metainfo carry murvo $version"
    ;;
  *)
    echo "usage: docs_test.sh options GAME MANPAGE | version VERSION MANPAGE META" >&2
    exit 2
    ;;
esac
