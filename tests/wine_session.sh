#!/usr/bin/env bash
# The Wine session the tests under Wine share (ctest fixture): `start` makes the prefix once and
# keeps one wineserver and its services running; `end` stops them. Needs WINEPREFIX.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"

# A new prefix takes about 700 MiB. Where the build's disk is short of that, the prefix is made in
# RAM (/dev/shm) behind a link at WINEPREFIX, and removed at `end`.
need_kib=$((1024 * 1024))
ram=/dev/shm

free_kib() {
  df -Pk "$1" 2>/dev/null | awk 'NR == 2 { print $4 }'
}

remove_prefix() {
  if [[ -L $WINEPREFIX ]]; then
    local home
    home=$(readlink "$WINEPREFIX")
    [[ $home == "$ram"/reelout-wine.* ]] && rm -rf "$home"
    rm -f "$WINEPREFIX"
  else
    rm -rf "$WINEPREFIX"
  fi
}

# The server and the services it starts keep whatever descriptors they are given: on the test's
# output pipe they would hold it open long after the test.
start_server() {
  wineserver -p </dev/null >/dev/null 2>&1 && return 0
  echo "wine session: wineserver -p failed (TMPDIR ${TMPDIR:-unset})" >&2
  return 1
}

# Makes the prefix with wineboot; on failure says what it can tell, and stops the server.
# Status 2: no room for it anywhere.
make_prefix() {
  remove_prefix
  local beside here
  beside=$(dirname "$WINEPREFIX")
  mkdir -p "$beside" || return 1
  here=$(free_kib "$beside")
  if ((${here:-0} >= need_kib)); then
    mkdir -p "$WINEPREFIX" || return 1
  elif [[ -d $ram && -w $ram ]] && (($(free_kib "$ram") >= need_kib)); then
    local home
    home=$(mktemp -d "$ram/reelout-wine.XXXXXX") && ln -s "$home" "$WINEPREFIX" || return 1
    echo "wine session: $((${here:-0} / 1024)) MiB free in $beside; the prefix is made in $home"
  else
    echo "wine session: $((${here:-0} / 1024)) MiB free in $beside, and no room in $ram;" \
      "a Wine prefix needs about $((need_kib / 1024)) MiB" >&2
    return 2
  fi
  start_server || return 1
  local status=0
  timeout -k 5 240 wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1 || status=$?
  ((status == 0)) && return 0
  cat "$WINEPREFIX.log"
  if ((status == 124 || status == 137)); then
    echo "wine session: wineboot did not make the prefix within 240 s" >&2
  else
    echo "wine session: wineboot ended with status $status" \
      "($(($(free_kib "$WINEPREFIX") / 1024)) MiB free for the prefix, kernel $(uname -r))" >&2
  fi
  wineserver -k </dev/null >/dev/null 2>&1 || true
  return 1
}

case "${1:-}" in
  start)
    # Each step has its own limit, so a Wine that hangs fails here, saying which step.
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      # A wineboot that fails once is tried once more from nothing, with Wine's errors shown.
      status=0
      make_prefix || status=$?
      ((status == 2)) && exit 1
      if ((status != 0)); then
        echo "wine session: making the prefix again, with Wine's errors in the log" >&2
        if ! WINEDEBUG=fixme-all make_prefix; then
          echo "wine session: no prefix after two tries" >&2
          exit 1
        fi
      fi
    elif ! start_server; then
      exit 1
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
    if [[ -d $WINEPREFIX ]]; then
      server=server-$(stat -L -c %D "$WINEPREFIX")-$(printf %x "$(stat -L -c %i "$WINEPREFIX")")
      for dir in "${TMPDIR:-/tmp}"/wine-*/"$server"; do
        [[ -d $dir ]] || continue
        rm -rf "$dir"
        rmdir "$(dirname "$dir")" 2>/dev/null || true
      done
    fi
    # A prefix in RAM is not kept for the next run.
    [[ -L $WINEPREFIX ]] && remove_prefix
    true
    ;;
  *)
    echo "usage: wine_session.sh start|end" >&2
    exit 2
    ;;
esac
