#!/usr/bin/env bash
# Builds the Debian package: a release build (no tests) in BUILD_DIR, then cpack -G DEB, which
# writes BUILD_DIR/olmfilter_VERSION_ARCH.deb. SOURCE_DATE_EPOCH, when not set, is the time of the
# last commit, so the command and the module are the same bytes wherever the tree is built.
# Usage: scripts/package.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-release}; shift || true
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DOLM_BUILD_TESTS=OFF "$@"
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/olmfilter_*.deb
