#!/usr/bin/env bash
# Cross-builds olmfilter.dll for 32- and 64-bit Windows, checks its boundary in the PE tables
# (exactly the 21 export names, undecorated; system DLLs only among the imports), and runs the
# Windows test programs against it under Wine, in a fresh prefix, with no display: the boundary
# test, and the conformance host (tests/conformance) on the real export and on a generated
# archive, whose listing and every written file must equal those of the same host built for
# Linux against libolmfilter.so, byte for byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
real=${OLM_SHARED_DIR:-../shared}/fixtures/outlook_example.olm
if [ ! -f "$real" ]; then
  echo "windows: the real export $real is missing" >&2
  exit 1
fi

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

# The reference: the conformance host on Linux against libolmfilter.so, which also writes the
# generated archive (all six kinds, a file that fails, files of another root, a deflated member).
[ -f build/CMakeCache.txt ] || scripts/build.sh build >/dev/null
cmake --build build -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target olmfilter olmgen olm-conformance >/dev/null
out=$PWD/build-win32/conformance
rm -rf "$out"
tests/conformance/run.sh build/tests/conformance/olm-conformance build/filter/libolmfilter.so \
  build/tools/olmgen/olmgen "$out/linux" "$real" >/dev/null
generated=$out/linux/generated.olm

for bits in 32 64; do
  dll=$dll32; [ $bits = 64 ] && dll=$dll64
  host=build-win$bits/tests/windows/olm-conformance.exe
  mkdir -p "$out/win$bits"
  for archive in generated real; do
    file=$generated; [ $archive = real ] && file=$real
    run "$bits-bit conformance host on the $archive archive" "$host" "$(winepath -w "$dll")" \
      "$(winepath -w "$file")" "$(winepath -w "$out/win$bits")\\$archive"
    if ! diff -r "$out/linux/$archive" "$out/win$bits/$archive" >&2; then
      echo "windows: the $bits-bit DLL lists or writes the $archive archive otherwise than the Linux module" >&2
      exit 1
    fi
  done
  # The file that fails reached the host as callback 20, and the files after it were listed.
  listing=$out/win$bits/generated/listing.txt
  failed=$(sed -n 's/^failure\tentry \([0-9]*\)\tLocal\/Broken\/message_00001.xml\t1$/\1/p' "$listing")
  last=$(sed -n 's/^node [0-9]*\tentry \([0-9]*\)\t.*/\1/p' "$listing" | sort -n | tail -n 1)
  if [ -z "$failed" ] || [ "$last" -le "$failed" ]; then
    echo "windows: $listing: no failure of the broken file, or nothing listed after it" >&2
    exit 1
  fi
  echo "windows: $bits-bit DLL under Wine: every listing and file equals the Linux module's" \
    "($(find "$out/win$bits" -type f | wc -l) files; the broken entry $failed reported, entries up to $last listed)"
done
