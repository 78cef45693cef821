#!/usr/bin/env bash
# Listing benchmark: generates a ~1 GB archive (mostly e-mails, plus a contacts file of 100,000
# contacts) and a ~100 MB one into a temporary folder, and reports for each the listing time
# against reading the same member bytes raw, and the peak RSS of a listing process.
#   bench/listing/run.sh [BUILD_DIR]      (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
scripts/build.sh "$dir" -DOLM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-listing-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$dir/tools/olmgen/olmgen" --quiet --size 1G --contacts 100000 "$tmp/large.olm"
"$dir/tools/olmgen/olmgen" --quiet --size 100M "$tmp/small.olm"
for archive in "$tmp/large.olm" "$tmp/small.olm"; do
  echo "== $(basename "$archive") ($(du -h "$archive" | cut -f1))"
  "$dir/bench/listing/bench_listing" "$archive" 3
done
