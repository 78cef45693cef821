#!/usr/bin/env bash
# A short fuzz run of halbase's text readers (UTF-8, numbers, truth words, ISO dates) with clang,
# from an empty corpus: the inputs are short and the readers' grammar is small.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
dir=build-fuzz-halbase
fuzz_build "$dir" fuzz_halbase_text
fuzz_workdir
fuzz_run "$dir/fuzz/halbase/fuzz_halbase_text" "$fuzz_work" -max_len=256 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$dir/"
echo "fuzz halbase: $fuzz_seconds s without a finding"
