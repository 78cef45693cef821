#!/usr/bin/env bash
# Naming benchmarks, as ratios from one run on this machine:
#   1. the naming rule in-process: 30,000 items of one title in one folder against 30,000
#      distinct titles, with the rule before (counting up from " (2)" for every copy) and after;
#   2. the command: list and extract of 30,000 same-subject e-mails in one folder against 30,000
#      distinct subjects; BEFORE=DIR also times the olmfilter and module of another build (the
#      commit before, say) side by side.
#   bench/names/run.sh [BUILD_DIR] [N]      (defaults build-bench, 30000)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
n=${2:-30000}
cmake -S . -B "$dir" -DOLM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j 4 --target bench_names olmfilter-cli >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-names-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

"$dir/bench/names/bench_names" "$n"
"$dir/bench/names/bench_names" --archives "$tmp" "$n"

seconds() {
  /usr/bin/time -f "%e" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }
  cat "$tmp/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }

builds=("after:$dir")
[ -n "${BEFORE:-}" ] && builds=("before:$BEFORE" "${builds[@]}")
echo "the command over $n e-mails in one folder (wall seconds)"
for entry in "${builds[@]}"; do
  label=${entry%%:*}
  build=${entry#*:}
  export OLMFILTER_MODULE="$build/filter/libolmfilter.so"
  cli="$build/cli/olmfilter"
  ls_same=$(seconds "$cli" list "$tmp/same.olm")
  ls_distinct=$(seconds "$cli" list "$tmp/distinct.olm")
  rm -rf "$tmp/out"
  ex_same=$(seconds "$cli" extract "$tmp/same.olm" -o "$tmp/out/same" --jobs 4)
  ex_distinct=$(seconds "$cli" extract "$tmp/distinct.olm" -o "$tmp/out/distinct" --jobs 4)
  echo "  $label: list same $ls_same, distinct $ls_distinct ($(ratio "$ls_same" "$ls_distinct")x);" \
       "extract --jobs 4 same $ex_same, distinct $ex_distinct ($(ratio "$ex_same" "$ex_distinct")x)"
  rm -rf "$tmp/out"
done
