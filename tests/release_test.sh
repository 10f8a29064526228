#!/usr/bin/env bash
# The release's record and time: tools/debian-changelog turns NEWS into a changelog that dpkg reads
# back entry by entry, dated from NEWS, and refuses a NEWS it cannot; tools/source-date-epoch
# takes the caller's time, else the last commit's, else the newest date in NEWS; tools/user-page
# makes the package's page of the README's sections.
# Usage: tests/release_test.sh SOURCE_DIR
set -euo pipefail
source=$(cd "${1:?source directory}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/reelout-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1: expected '$2', got '$3'" >&2
    failures=$((failures + 1))
  fi
}

cat >"$work/NEWS" <<'EOF'
Lines before the first heading belong to no release.

reelout 2.1.0 (2027-03-01)

  * Second release; a line with "quotes", a; semicolon and a \ backslash.

reelout 2.0.0 (2024-02-29)

  * First release.
    Its second line.
EOF
"$source/tools/debian-changelog" "$work/NEWS" 2.1.0 "A Maintainer <a@example.invalid>" \
  >"$work/changelog"
# Each entry as dpkg reads it: version, date and the text under its heading.
entry() { dpkg-parsechangelog -l "$work/changelog" --offset "$1" --count 1 -S "$2"; }
check "entries" "2" "$(grep -c '^reelout (' "$work/changelog")"
check "newest version" "2.1.0" "$(entry 0 Version)"
check "newest date" "$(date -u -d 2027-03-01 +%s)" "$(entry 0 Timestamp)"
check "newest text" '  * Second release; a line with "quotes", a; semicolon and a \ backslash.' \
  "$(entry 0 Changes | sed -n '/^  /p')"
check "older version" "2.0.0" "$(entry 1 Version)"
check "older date (a leap day)" "Thu, 29 Feb 2024 00:00:00 +0000" "$(entry 1 Date)"
check "older text" $'  * First release.\n    Its second line.' "$(entry 1 Changes | sed -n '/^  /p')"
check "maintainer" "A Maintainer <a@example.invalid>" "$(entry 1 Maintainer)"

# A NEWS that cannot give the changelog of the version being built.
refused() {  # refused NAME VERSION NEWS_TEXT
  printf '%s\n' "$3" >"$work/bad"
  if "$source/tools/debian-changelog" "$work/bad" "$2" "A <a@example.invalid>" \
    >/dev/null 2>"$work/err"; then
    echo "FAIL: $1: accepted" >&2
    failures=$((failures + 1))
  elif [[ ! -s $work/err ]]; then
    echo "FAIL: $1: refused without a message" >&2
    failures=$((failures + 1))
  fi
}
refused "newest entry is another version" 2.0.1 $'reelout 2.0.0 (2026-12-25)\n\n  * Text.'
refused "no heading" 2.0.0 $'reelout 2.0.0\n\n  * Text.'
refused "no such day" 2.0.0 $'reelout 2.0.0 (2026-02-30)\n\n  * Text.'
refused "text not indented" 2.0.0 $'reelout 2.0.0 (2026-12-25)\n\n* Text.'
refused "empty" 2.0.0 ''

# tools/source-date-epoch, in a tree of its own that is not a git checkout: NEWS's newest date.
mkdir -p "$work/unpacked/tools"
cp "$source/tools/source-date-epoch" "$work/unpacked/tools/"
cp "$work/NEWS" "$work/unpacked/NEWS"
check "unpacked tree" "$(date -u -d 2027-03-01 +%s)" \
  "$(env -u SOURCE_DATE_EPOCH "$work/unpacked/tools/source-date-epoch")"
check "the caller's time" "86400" \
  "$(SOURCE_DATE_EPOCH=86400 "$work/unpacked/tools/source-date-epoch")"
if SOURCE_DATE_EPOCH=yesterday "$work/unpacked/tools/source-date-epoch" >/dev/null 2>&1; then
  echo "FAIL: a SOURCE_DATE_EPOCH that is not a number was taken" >&2
  failures=$((failures + 1))
fi
top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null || true)
if [[ -n $top && $(cd "$top" && pwd -P) == "$(cd "$source" && pwd -P)" ]]; then
  check "git checkout" "$(git -C "$source" log -1 --format=%ct)" \
    "$(env -u SOURCE_DATE_EPOCH "$source/tools/source-date-epoch")"
fi

# tools/user-page: the package's page is the README's sections for users, in its own order, each
# word for word, with links into the rest of the README made plain and the readers' marks dropped.
readme_sections=(Usage "Messages and what to do" "Exit status" "What happens to the catalogue"
                 "What the table holds" "Opening the table")
# shellcheck disable=SC2016 # the backquotes are Markdown's
{
  printf '# reelout\n\nWhat it is.\n\n```sh\nmake demo\n```\n\n'
  printf '## In a web browser\n\nNot for the page.\n\n'
  for name in "${readme_sections[@]}"; do
    printf '## %s\n\nText of %s (see [Windows](#windows)), [the table](#opening-the-table).\n\n' \
      "$name" "$name"
  done
  printf '  <!-- reader: gdal -->\n  ```sh\n  ogr2ogr\n  ```\n\n## Building\n\nNot either.\n'
} >"$work/README.md"
"$source/tools/user-page" "$work/README.md" 9.8.7 >"$work/page.md"
# shellcheck disable=SC2016 # the backquotes are Markdown's
{
  printf '# reelout 9.8.7\n\nWhat it is.\n\n'
  for name in "${readme_sections[@]}"; do
    printf '## %s\n\nText of %s, the table.\n\n' "$name" "$name"
  done
  printf '  ```sh\n  ogr2ogr\n  ```\n'
} >"$work/expected.md"
check "user's page" "$(cat "$work/expected.md")" "$(cat "$work/page.md")"
sed -i '/^## Exit status$/d' "$work/README.md"
if "$source/tools/user-page" "$work/README.md" 9.8.7 >/dev/null 2>&1; then
  echo "FAIL: user-page took a README without its Exit status section" >&2
  failures=$((failures + 1))
fi
"$source/tools/user-page" "$source/README.md" 2.0.0 >"$work/page.md"
check "the real README's sections on the page" "${#readme_sections[@]}" "$(grep -c '^## ' "$work/page.md")"

[[ $failures -eq 0 ]] || exit 1
echo "release: changelog from NEWS, the release's time and the user's page as expected"
