#!/usr/bin/env bash
# A short fuzz run of the host's archive access (zip directories, member streams, the module's
# open and listing over them), every layer instrumented, seeded with generated archives, stored
# and deflated.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-fuzz-host
seconds=${OLM_FUZZ_SECONDS:-60}
gen=()
if command -v ninja >/dev/null; then gen=(-G Ninja); fi
san=-fsanitize=fuzzer-no-link,address,undefined
CC=clang CXX=clang++ cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOLM_BUILD_FUZZ=ON -DOLM_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_host_archive olmgen
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
small=(--quiet --emails 3 --contacts 2 --events 2 --tasks 1 --notes 1 --groups 1 --attachment-size 2K)
"$dir/tools/olmgen/olmgen" "${small[@]}" --seed 1 "$corpus/stored.olm"
"$dir/tools/olmgen/olmgen" "${small[@]}" --seed 2 --deflate "$corpus/deflated.olm"
# Cut copies reach the local-header scan that serves archives without a zip directory.
for f in stored deflated; do
  size=$(stat -c %s "$corpus/$f.olm")
  head -c $((size / 2)) "$corpus/$f.olm" >"$corpus/$f-half.olm"
  head -c $((size - 100)) "$corpus/$f.olm" >"$corpus/$f-cut.olm"
done
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$dir/fuzz/host/fuzz_host_archive" "$corpus" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048
