#!/usr/bin/env bash
# The conformance host (tests/conformance: C11 and zlib, written from the documented callback table
# and record offsets alone) against the 64-bit module, and a 32-bit build of it against the 32-bit
# module, each on the real export and on a generated archive with failing files and another root.
# Both runs must pass every check and list and write the same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/m32.sh
werror=(); [ "${CI:-}" = "true" ] && werror=(-Werror)
real=${OLM_SHARED_DIR:-../shared}/fixtures/outlook_example.olm
if [ ! -f "$real" ]; then
  echo "conformance: the real export $real is missing" >&2
  exit 1
fi

[ -f build/CMakeCache.txt ] || scripts/build.sh build >/dev/null
cmake --build build -j "$(nproc)" --target olmfilter olmgen olm-conformance >/dev/null
m32_build >/dev/null
cc -m32 -std=c11 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 "${werror[@]}" \
  -o build-m32/olm-conformance tests/conformance/conformance.c tests/conformance/zipread.c \
  tests/conformance/platform.c -lz -ldl

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== 64-bit module"
tests/conformance/run.sh build/tests/conformance/olm-conformance build/filter/libolmfilter.so \
  build/tools/olmgen/olmgen "$out/64" "$real"
echo "== 32-bit module, 32-bit host"
tests/conformance/run.sh build-m32/olm-conformance build-m32/filter/libolmfilter.so \
  build/tools/olmgen/olmgen "$out/32" "$real"
diff -r "$out/64" "$out/32"
echo "conformance: the 32-bit module lists and writes the same bytes as the 64-bit one"
