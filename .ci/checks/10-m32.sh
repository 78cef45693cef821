#!/usr/bin/env bash
# Compiles the module and its layers as 32-bit code: the ABI header pins every documented
# record offset there, and the module must build against those layouts.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-m32
werror=OFF; [ "${CI:-}" = "true" ] && werror=ON
gen=()
if command -v ninja >/dev/null; then gen=(-G Ninja); fi
cmake -S . -B "$dir" "${gen[@]}" -DOLM_MODULE_ONLY=ON -DOLM_WERROR=$werror \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 >/dev/null
cmake --build "$dir" -j "$(nproc)"
echo "m32: module and layers compile"
