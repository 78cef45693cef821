# Sourced by the checks that need the 32-bit module: m32_build configures and builds the module and
# its layers with -m32 in build-m32/ (the caller has already changed to the repository root).
m32_build() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  local gen=()
  if command -v ninja >/dev/null; then gen=(-G Ninja); fi
  cmake -S . -B build-m32 "${gen[@]}" -DOLM_MODULE_ONLY=ON -DOLM_WERROR=$werror \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 >/dev/null
  cmake --build build-m32 -j "$(nproc)"
}
