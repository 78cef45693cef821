#!/usr/bin/env bash
# Runs the conformance host against one module on the real export and on a generated archive.
# Usage: run.sh HOST MODULE OLMGEN OUT_DIR [REAL_EXPORT]
# OUT_DIR/real and OUT_DIR/generated then hold each run's listing.txt and extracted files, so the
# runs of two builds of the module (or of the host) compare with diff -r. Without the real export
# only the generated archive is run, and the exit status is 77 (a skip, as for the other tests
# that need the export).
set -euo pipefail
host=$1 module=$2 olmgen=$3 out=$4 real=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
"$olmgen" --seed 7 --quiet "$out/base.olm"
python3 "$here/add_members.py" "$out/base.olm" "$out/generated.olm"
"$host" "$module" "$out/generated.olm" "$out/generated"
if [ -z "$real" ] || [ ! -f "$real" ]; then
  echo "conformance: the real export ${real:-(not given)} is missing: not run on it" >&2
  exit 77
fi
"$host" "$module" "$real" "$out/real"
