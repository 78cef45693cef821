#!/usr/bin/env bash
# cmake --install of a release build into a scratch prefix, its build tree then moved away: the
# installed command lists the real export, a C host compiles with pkg-config's flags and a CMake
# project finds the package; both hosts load the installed module and read its build date.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/release.sh
prefix=$scratch/prefix
scripts/build.sh "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DOLM_BUILD_TESTS=OFF >/dev/null
cmake --install "$scratch/build" --prefix "$prefix" >/dev/null
mv "$scratch/build" "$scratch/build-moved"

for file in bin/olmfilter lib/olmfilter/libolmfilter.so include/olmfilter/olmfilter.h \
  include/olmfilter/file_object.h lib/pkgconfig/olmfilter.pc lib/cmake/olmfilter/olmfilterConfig.cmake \
  share/man/man1/olmfilter.1 share/bash-completion/completions/olmfilter share/doc/olmfilter/LICENSE; do
  [ -f "$prefix/$file" ] || { echo "install: $file is missing under the prefix" >&2; exit 1; }
done
lists_export "$prefix/bin/olmfilter"
same_text "installed --version" "$("$prefix/bin/olmfilter" --version)" "olmfilter $(sed -n 's/^project(olmfilter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

# A C host with the flags pkg-config gives; the module's path is the file's `module` variable.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc -std=c11 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags olmfilter) \
  -DOLM_MODULE="\"$(pkg-config --variable=module olmfilter)\"" \
  tests/install/consumer/host.c -o "$scratch/host-pc" -ldl
same_text "pkg-config host" "$("$scratch/host-pc")" "$expected_info"

# A CMake project with find_package(olmfilter): imported targets for the headers and the module.
cmake -S tests/install/consumer -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
same_text "find_package host" "$("$scratch/consumer/host")" "$expected_info"
echo "install: the installed tree lists the real export; pkg-config and find_package hosts load its module"
