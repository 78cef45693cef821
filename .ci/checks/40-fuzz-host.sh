#!/usr/bin/env bash
# A short fuzz run of the host's archive access (zip directories, member streams, the module's
# open and listing over them), seeded with generated archives, stored and deflated.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-fuzz
seconds=${OLM_FUZZ_SECONDS:-60}
gen=()
if command -v ninja >/dev/null; then gen=(-G Ninja); fi
cmake -S . -B "$dir" "${gen[@]}" -DOLM_BUILD_FUZZ=ON -DOLM_BUILD_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_host_archive olmgen
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$dir/tools/olmgen/olmgen" --quiet --seed 1 --emails 3 --contacts 2 --events 2 --tasks 1 --notes 1 --groups 1 "$corpus/stored.olm"
"$dir/tools/olmgen/olmgen" --quiet --seed 2 --emails 3 --contacts 2 --events 2 --tasks 1 --notes 1 --groups 1 --deflate "$corpus/deflated.olm"
"$dir/fuzz/host/fuzz_host_archive" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 "$corpus"
