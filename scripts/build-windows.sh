#!/usr/bin/env bash
# Cross-builds the module as a Windows DLL with mingw-w64 (no Windows machine needed) and prints
# the DLL's path as the last line. Usage: scripts/build-windows.sh [DIR] [--64] [cmake options...]
# 32-bit by default (DIR build-win32); --64 builds the x86-64 DLL (DIR build-win64).
set -euo pipefail
cd "$(dirname "$0")/.."
triple=i686-w64-mingw32
dir=""
extra=()
for arg in "$@"; do
  case "$arg" in
    --64) triple=x86_64-w64-mingw32 ;;
    -*) extra+=("$arg") ;;
    *) if [ -z "$dir" ]; then dir=$arg; else echo "build-windows.sh: one folder only" >&2; exit 2; fi ;;
  esac
done
if [ -z "$dir" ]; then
  if [ $triple = i686-w64-mingw32 ]; then dir=build-win32; else dir=build-win64; fi
fi
if ! command -v $triple-g++ >/dev/null; then
  echo "build-windows.sh: $triple-g++ not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
toolchain=$PWD/cmake/toolchains/$triple.cmake
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_TOOLCHAIN_FILE:.*=$toolchain\$" "$dir/CMakeCache.txt"; then
  echo "build-windows.sh: $dir was configured for another target; use another folder" >&2
  exit 2
fi
werror=OFF; [ "${CI:-}" = "true" ] && werror=ON
gen=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then gen=(-G Ninja); fi
# A release build without debug information: the one file a host engine loads.
cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOLM_MODULE_ONLY=ON \
  -DOLM_WERROR=$werror -DCMAKE_BUILD_TYPE=Release -DCMAKE_SHARED_LINKER_FLAGS=-s "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" >&2
realpath "$dir/filter/olmfilter.dll"
