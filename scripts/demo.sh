#!/usr/bin/env bash
# The main job on a bundled example: shows what the build can do with an archive.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
echo "olmfilter is built in $dir; the demo grows with the project."
