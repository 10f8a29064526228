#!/usr/bin/env bash
# The Wine session the tests under Wine share (ctest fixture): `start` makes the prefix once and
# keeps one wineserver and its services running; `end` stops them. Needs WINEPREFIX.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
case "${1:-}" in
  start)
    # The server and the services it starts keep whatever descriptors they are given: on the
    # test's output pipe they would hold it open long after the test.
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    # Each step has its own limit, so a Wine that hangs fails here, saying which step.
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      if ! timeout -k 5 240 wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1; then
        cat "$WINEPREFIX.log"
        echo "wine session: wineboot failed, or did not make the prefix within 240 s" >&2
        exit 1
      fi
    fi
    if ! timeout -k 5 60 wine cmd /c exit </dev/null >/dev/null 2>&1; then
      echo "wine session: wine cmd /c exit failed, or did not end within 60 s" >&2
      exit 1
    fi
    echo "wine session: $(wine --version 2>/dev/null) in $WINEPREFIX"
    ;;
  end)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    # The server's socket directory, TMPDIR/wine-XXXXXX/server-DEVICE-INODE of the prefix, stays
    # behind: remove it, and its parent once empty.
    server=server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")
    for dir in "${TMPDIR:-/tmp}"/wine-*/"$server"; do
      [[ -d $dir ]] || continue
      rm -rf "$dir"
      rmdir "$(dirname "$dir")" 2>/dev/null || true
    done
    ;;
  *)
    echo "usage: wine_session.sh start|end" >&2
    exit 2
    ;;
esac
