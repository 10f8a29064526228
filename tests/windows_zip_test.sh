#!/usr/bin/env bash
# Checks the Windows zip: exactly reelout.exe, README.txt and LICENSE.txt; the exe a 64-bit
# Windows program with high-entropy ASLR and DEP, that imports only DLLs every Windows has (no
# MinGW runtime DLL beside it), with no debug sections, and (given BUILT_EXE, the exe the tests ran) the same program
# section for section, its version resource the project's version; the README and the licence
# ASCII with CR LF line ends.
# Usage: tests/windows_zip_test.sh ZIP [BUILT_EXE]
set -euo pipefail
zip=${1:?zip}
built=${2:-}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
objcopy=${OBJCOPY:-x86_64-w64-mingw32-objcopy}
fail() { echo "windows zip: $*" >&2; exit 1; }

source=$(cd "$(dirname "$0")/.." && pwd)
entries=$(unzip -Z1 "$zip" | sort)
[[ $entries == $'LICENSE.txt\nREADME.txt\nreelout.exe' ]] ||
  fail "holds $(tr '\n' ' ' <<<"$entries")instead of LICENSE.txt, README.txt and reelout.exe"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"

headers=$("$objdump" -p "$work/reelout.exe")
grep -q 'file format pei-x86-64' <<<"$headers" || fail "reelout.exe is not a 64-bit Windows program"
# Loaded at a random 64-bit address, its data never run: ASLR and DEP as Windows has them.
characteristics=$(sed -n '/^DllCharacteristics/,/^[^[:space:]]/p' <<<"$headers")
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$characteristics" || fail "reelout.exe lacks $flag in its DllCharacteristics"
done
mapfile -t dlls < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
[[ ${#dlls[@]} -gt 0 ]] || fail "no imports found in reelout.exe"
for dll in "${dlls[@]}"; do
  case ${dll,,} in
    kernel32.dll | ntdll.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
    shell32.dll | user32.dll | advapi32.dll) ;;
    *) fail "reelout.exe needs $dll, which Windows does not have" ;;
  esac
done

mapfile -t sections < <("$objdump" -h "$work/reelout.exe" | awk '$1 ~ /^[0-9]+$/ {print $2}')
for section in "${sections[@]}"; do
  [[ $section == .debug* ]] && fail "reelout.exe still has its debug section $section"
  if [[ -n $built ]]; then
    "$objcopy" -O binary -j "$section" "$work/reelout.exe" "$work/zipped.bin"
    "$objcopy" -O binary -j "$section" "$built" "$work/built.bin"
    cmp -s "$work/zipped.bin" "$work/built.bin" || fail "reelout.exe differs from $built in $section"
  fi
done

# The version resource as Explorer's Properties > Details show it: the project's version and the
# licence's copyright line.
version=$(sed -n 's/^project(reelout VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
copyright=$(grep -m1 '^Copyright ' "$source/LICENSE")
resources=$("${WINDRES:-x86_64-w64-mingw32-windres}" -i "$work/reelout.exe" -O rc)
expect_resource() {
  grep -qxF -- "$1" <<<"$resources" || fail "reelout.exe's version resource lacks: $1"
}
expect_resource " FILEVERSION ${version//./, }, 0"
expect_resource " PRODUCTVERSION ${version//./, }, 0"
for value in "FileVersion\", \"$version" "ProductVersion\", \"$version" "ProductName\", \"reelout" \
  "OriginalFilename\", \"reelout.exe" "LegalCopyright\", \"$copyright"; do
  expect_resource "      VALUE \"$value\""
done
grep -qE '^      VALUE "FileDescription", "[^"]+"$' <<<"$resources" ||
  fail "reelout.exe's version resource has no FileDescription"

# Both texts ASCII with CR LF line ends, for Notepad; the licence is the project's, word for word.
for text in README.txt LICENSE.txt; do
  file=$work/$text
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$file"; then
    fail "$text holds bytes that are not ASCII"
  fi
  [[ $(tail -c 2 "$file" | od -An -tx1 | tr -d ' ') == 0d0a ]] || fail "$text does not end in CR LF"
  lfs=$(tr -cd '\n' <"$file" | wc -c)
  crs=$(tr -cd '\r' <"$file" | wc -c)
  crlfs=$(grep -c $'\r$' "$file")
  [[ $lfs -eq $crlfs && $crs -eq $crlfs ]] || fail "$text has $lfs LF, $crs CR, $crlfs CR LF"
done
tr -d '\r' <"$work/LICENSE.txt" | cmp -s - "$source/LICENSE" || fail "LICENSE.txt is not LICENSE"
echo "windows zip: reelout.exe (${#sections[@]} sections${built:+ as in $built}, imports ${dlls[*]}," \
  "version $version), README.txt and LICENSE.txt (CR LF)"
