#!/usr/bin/env bash
# Two release builds of this tree at different paths (sources and build folders both), with the
# same SOURCE_DATE_EPOCH, give the same bytes for the command and the module, built and installed.
# (80-install.sh checks that the build date and time are SOURCE_DATE_EPOCH's.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/release.sh
# The tree as git sees it (tracked files and new ones not ignored), uncommitted edits included.
copy_tree() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$1"
}
# build SOURCES BUILD_DIR: a release build of the copy with debug information (where the paths of
# sources and objects would hide), installed beside it as SOURCES.installed.
build() {
  "$1/scripts/build.sh" "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLM_RELEASE=ON -DOLM_BUILD_TESTS=OFF >/dev/null
  cmake --install "$2" --prefix "$1.installed" >/dev/null
}
copy_tree "$scratch/a/src"
copy_tree "$scratch/second-copy/olmfilter"
build "$scratch/a/src" "$scratch/a/out"
# The second build folder lies inside its sources, as scripts/build.sh makes it.
build "$scratch/second-copy/olmfilter" "$scratch/second-copy/olmfilter/build"
a=$scratch/a/out b=$scratch/second-copy/olmfilter/build
for file in "$a/cli/olmfilter" "$a/filter/libolmfilter.so"; do
  if grep -q -F -e "$scratch" "$file"; then
    echo "reproducible: $file holds a path of its build" >&2
    exit 1
  fi
done
cmp "$a/cli/olmfilter" "$b/cli/olmfilter"
cmp "$a/filter/libolmfilter.so" "$b/filter/libolmfilter.so"
cmp "$scratch/a/src.installed/bin/olmfilter" "$scratch/second-copy/olmfilter.installed/bin/olmfilter"
cmp "$scratch/a/src.installed/lib/olmfilter/libolmfilter.so" \
  "$scratch/second-copy/olmfilter.installed/lib/olmfilter/libolmfilter.so"
echo "reproducible: the command and the module are the same bytes from two paths (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
