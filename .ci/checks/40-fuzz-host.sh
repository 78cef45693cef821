#!/usr/bin/env bash
# A short fuzz run of the host's archive access (zip directories, member streams, the module's
# open and listing over them), every layer instrumented, seeded with generated archives, stored
# and deflated.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
dir=build-fuzz-host
fuzz_build "$dir" fuzz_host_archive olmgen
fuzz_workdir
small=(--quiet --emails 3 --contacts 2 --events 2 --tasks 1 --notes 1 --groups 1 --attachment-size 2K)
"$dir/tools/olmgen/olmgen" "${small[@]}" --seed 1 "$fuzz_work/stored.olm"
"$dir/tools/olmgen/olmgen" "${small[@]}" --seed 2 --deflate "$fuzz_work/deflated.olm"
# Cut copies reach the local-header scan that serves archives without a zip directory.
for f in stored deflated; do
  size=$(stat -c %s "$fuzz_work/$f.olm")
  head -c $((size / 2)) "$fuzz_work/$f.olm" >"$fuzz_work/$f-half.olm"
  head -c $((size - 100)) "$fuzz_work/$f.olm" >"$fuzz_work/$f-cut.olm"
done
# An input that spins (as a wrapped inflate room once did) fails in 10 s with its file kept,
# instead of holding the run long past its time.
fuzz_run "$dir/fuzz/host/fuzz_host_archive" "$fuzz_work" -max_len=262144 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$dir/"
echo "fuzz host: $fuzz_seconds s without a finding"
