#!/usr/bin/env bash
# The main job on a small generated example archive (or the archive given): olmfilter lists every
# item through the module, counts them by kind and by folder, and converts them all to .msg files.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
olmgen="$dir/tools/olmgen/olmgen"
olmfilter="$dir/cli/olmfilter"
module="$dir/filter/libolmfilter.so"
for f in "$olmgen" "$olmfilter" "$module"; do
  if [ ! -e "$f" ]; then
    echo "demo: $f is missing; run scripts/build.sh first" >&2
    exit 2
  fi
done
archive=${1:-}
if [ -z "$archive" ]; then
  archive="$dir/example.olm"
  "$olmgen" --seed 1 --emails 12 --contacts 6 --events 8 --tasks 5 --notes 3 --groups 2 "$archive"
fi
echo "== olmfilter list $archive"
"$olmfilter" --module "$module" list "$archive"
echo
echo "== olmfilter info $archive"
"$olmfilter" --module "$module" info "$archive"
echo
out="$dir/example-out"
[ -n "${1:-}" ] && out="$dir/$(basename "${archive%.*}")-out"
echo "== olmfilter extract $archive -o $out"
# --force: a second run of the demo replaces the files of the first.
"$olmfilter" --module "$module" extract "$archive" -o "$out" --force
find "$out" -name '*.msg' | sort | head -n 12
echo "... ($(find "$out" -name '*.msg' | wc -l) files under $out)"
