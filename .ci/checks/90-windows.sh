#!/usr/bin/env bash
# Cross-builds olmfilter.dll for 32- and 64-bit Windows, checks its boundary in the PE tables
# (exactly the 21 export names, undecorated; system DLLs only among the imports), and runs the
# Windows test programs against it under Wine, in a fresh prefix, with no display.
set -euo pipefail
cd "$(dirname "$0")/../.."

expected=$(sed -n 's/^[[:space:]]\{1,\}\(Vw[A-Za-z]*\|SODummy\);$/\1/p' filter/exports.map | LC_ALL=C sort)
[ "$(echo "$expected" | wc -l)" = 21 ] || { echo "windows: filter/exports.map does not list 21 names" >&2; exit 1; }

# The import table may name only these, which every Windows has.
system_dlls=$'KERNEL32.dll\nmsvcrt.dll'

check_tables() {  # DLL TRIPLE
    local dll=$1 objdump=$2-objdump tables exports imports
    tables=$($objdump -p "$dll")
    exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' <<<"$tables" | LC_ALL=C sort)
    if [ "$exports" != "$expected" ]; then
        echo "windows: $dll exports differ from filter/exports.map:" >&2
        diff <(echo "$expected") <(echo "$exports") >&2 || true
        exit 1
    fi
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$tables" | LC_ALL=C sort -u)
    if [ -n "$(comm -23 <(echo "$imports") <(echo "$system_dlls"))" ]; then
        echo "windows: $dll imports more than system DLLs:" $imports >&2
        exit 1
    fi
    echo "windows: $dll: $(stat -c %s "$dll") bytes, 21 exports, imports:" $imports
}

dll32=$(scripts/build-windows.sh build-win32 | tail -n 1)
dll64=$(scripts/build-windows.sh build-win64 --64 | tail -n 1)
check_tables "$dll32" i686-w64-mingw32
check_tables "$dll64" x86_64-w64-mingw32

# Wine: a prefix of our own in the build folder, no debug channels, no display, and neither the
# .NET nor the HTML runtime (their installers would be offered on the prefix's first start).
command -v wine >/dev/null || { echo "windows: wine not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
export WINEPREFIX=$PWD/build-win32/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }
seconds_since() { local d=$(( $(now_ms) - $1 )); printf '%d.%02d' $((d / 1000)) $((d % 1000 / 10)); }
start=$(now_ms)
wineboot --init >/dev/null 2>&1
echo "windows: prefix ready in $(seconds_since "$start") s"

run() {  # what, then the program and its arguments
    local what=$1 t0
    shift
    t0=$(now_ms)
    wine "$@"
    echo "windows: $what under Wine in $(seconds_since "$t0") s"
}
run "32-bit boundary" build-win32/tests/windows/dll_boundary.exe "$(winepath -w "$dll32")"
run "64-bit boundary" build-win64/tests/windows/dll_boundary.exe "$(winepath -w "$dll64")"
