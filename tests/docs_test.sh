#!/usr/bin/env bash
# docs_test.sh manpage SOURCE_DIR | install BUILD_DIR
# The man page renders without a warning and names the project's version; a staged install puts the program and the page in place.
set -euo pipefail
case "$1" in
  manpage)
    warnings=$(groff -ww -z -man "$2/docs/reelout.1" 2>&1)
    [[ -z $warnings ]] || { echo "$warnings"; exit 1; }
    warnings=$(man -l "$2/docs/reelout.1" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$warnings"; exit 1; }
    # As lintian renders a man page, where it looks for errors.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$2/docs/reelout.1" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$warnings"; exit 1; }
    # Its header names the project's version.
    version=$(sed -n 's/^project(reelout VERSION \([0-9.]*\).*/\1/p' "$2/CMakeLists.txt")
    header=$(sed -n 's/^\.TH REELOUT 1 "[^"]*" "reelout \([^"]*\)".*/\1/p' "$2/docs/reelout.1")
    [[ $header == "$version" ]] || { echo "the man page says reelout $header, the project $version"; exit 1; }
    ;;
  install)
    stage=$(mktemp -d "${TMPDIR:-/tmp}/reelout-docs-XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    DESTDIR=$stage cmake --install "$2" --prefix /usr/local >/dev/null
    [[ -x $stage/usr/local/bin/reelout ]]
    [[ -f $stage/usr/local/share/man/man1/reelout.1 ]]
    "$stage/usr/local/bin/reelout" | grep -q "REELOUT - Ver 2.0"
    ;;
esac
