#!/usr/bin/env bash
# Builds and runs the whole test suite.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ (tests labelled "parallel")
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-normal}
werror=OFF; [ "${CI:-}" = "true" ] && werror=ON
case "$mode" in
  normal)     dir=build;      opts=(); ctest_args=() ;;
  --sanitize) dir=build-asan; opts=(-DOLM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug); ctest_args=() ;;
  --tsan)     dir=build-tsan; opts=(-DOLM_TSAN=ON); ctest_args=(-L parallel) ;;
  *) echo "usage: scripts/test.sh [--sanitize|--tsan]" >&2; exit 2 ;;
esac
scripts/build.sh "$dir" -DOLM_WERROR=$werror "${opts[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
