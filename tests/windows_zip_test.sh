#!/usr/bin/env bash
# Checks the Windows zip: exactly reelout.exe and README.txt; the exe a 64-bit Windows program with
# high-entropy ASLR and DEP, that imports only DLLs every Windows has (no MinGW runtime DLL beside
# it), with no debug sections, and (given BUILT_EXE, the exe the tests ran) the same program
# section for section; the README ASCII with CR LF line ends.
# Usage: tests/windows_zip_test.sh ZIP [BUILT_EXE]
set -euo pipefail
zip=${1:?zip}
built=${2:-}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
objcopy=${OBJCOPY:-x86_64-w64-mingw32-objcopy}
fail() { echo "windows zip: $*" >&2; exit 1; }

entries=$(unzip -Z1 "$zip" | sort)
[[ $entries == $'README.txt\nreelout.exe' ]] ||
  fail "holds $(tr '\n' ' ' <<<"$entries")instead of README.txt and reelout.exe"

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

readme=$work/README.txt
if LC_ALL=C grep -q '[^[:print:][:space:]]' "$readme"; then
  fail "README.txt holds bytes that are not ASCII"
fi
[[ $(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ') == 0d0a ]] ||
  fail "README.txt does not end in CR LF"
lfs=$(tr -cd '\n' <"$readme" | wc -c)
crs=$(tr -cd '\r' <"$readme" | wc -c)
crlfs=$(grep -c $'\r$' "$readme")
[[ $lfs -eq $crlfs && $crs -eq $crlfs ]] || fail "README.txt has $lfs LF, $crs CR, $crlfs CR LF"
echo "windows zip: reelout.exe (${#sections[@]} sections${built:+ as in $built}, imports ${dlls[*]})" \
  "and README.txt ($lfs lines, CR LF)"
