#!/usr/bin/env bash
# Builds the calendar and task writers fuzz target with clang, every layer instrumented, and fuzzes it for a short while.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-fuzz-calendar
seconds=${OLM_FUZZ_SECONDS:-60}
gen=()
if command -v ninja >/dev/null; then gen=(-G Ninja); fi
san=-fsanitize=fuzzer-no-link,address,undefined
CC=clang CXX=clang++ cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOLM_BUILD_FUZZ=ON -DOLM_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined >/dev/null
cmake --build "$dir" --target fuzz_calendar_writers -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/calendar/corpus/* "$work/"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$dir/fuzz/calendar/fuzz_calendar_writers" "$work" -dict=fuzz/calendar/calendar.dict -max_total_time="$seconds" \
  -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/"
echo "fuzz calendar: $seconds s without a finding"
