#!/usr/bin/env bash
# The main job on a small generated example archive: shows what the build can do with it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
olmgen="$dir/tools/olmgen/olmgen"
if [ ! -x "$olmgen" ]; then
  echo "demo: $olmgen is missing; run scripts/build.sh first" >&2
  exit 2
fi
"$olmgen" --seed 1 --emails 12 --contacts 6 --events 8 --tasks 5 --notes 3 --groups 2 "$dir/example.olm"
echo "olmfilter is built in $dir; the demo grows with the project."
