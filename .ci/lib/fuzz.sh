# Sourced by the fuzz checks: a clang build with every layer instrumented (libFuzzer, ASan, UBSan)
# and a short timed run. The caller has already changed to the repository root.
fuzz_seconds=${OLM_FUZZ_SECONDS:-60}

# fuzz_build DIR TARGET...: configures DIR for fuzzing (tests left out) and builds the targets.
fuzz_build() {
  local dir=$1
  shift
  local gen=()
  if command -v ninja >/dev/null; then gen=(-G Ninja); fi
  local san=-fsanitize=fuzzer-no-link,address,undefined
  CC=clang CXX=clang++ cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOLM_BUILD_FUZZ=ON -DOLM_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}

# fuzz_workdir: sets fuzz_work to a fresh folder that is removed when the script exits.
fuzz_workdir() {
  fuzz_work=$(mktemp -d)
  trap 'rm -rf "$fuzz_work"' EXIT
}

# fuzz_run BINARY CORPUS [LIBFUZZER_OPTION...]: fuzzes for fuzz_seconds.
fuzz_run() {
  local binary=$1 corpus=$2
  shift 2
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$binary" "$corpus" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 "$@"
}

# fuzz_area AREA TARGET DICT MAX_LEN: the usual check of fuzz/AREA: its seed corpus and dictionary,
# crash artifacts kept in the build folder.
fuzz_area() {
  local area=$1 target=$2 dict=$3 max_len=$4
  local dir=build-fuzz-$area
  fuzz_build "$dir" "$target"
  fuzz_workdir
  cp "fuzz/$area/corpus/"* "$fuzz_work/"
  fuzz_run "$dir/fuzz/$area/$target" "$fuzz_work" -dict="fuzz/$area/$dict" -max_len="$max_len" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/"
  echo "fuzz $area: $fuzz_seconds s without a finding"
}
