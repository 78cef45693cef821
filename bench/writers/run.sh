#!/usr/bin/env bash
# Writers benchmark: generates archives into a temporary folder and reports, for each, the time to
# convert every e-mail, contact, note and group against reading the members they read raw, and
# the peak RSS. Items of one aggregate file (contacts) are each found again by a saved position,
# as extraction does, so their ratio to one raw pass over the file is large by nature: compare
# the time per item there.
#   bench/writers/run.sh [BUILD_DIR]      (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
scripts/build.sh "$dir" -DOLM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-writers-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$dir/tools/olmgen/olmgen" --quiet --size 300M --contacts 0 --notes 0 --groups 0 --events 0 --tasks 0 "$tmp/mails.olm"
"$dir/tools/olmgen/olmgen" --quiet --emails 0 --contacts 20000 --notes 0 --groups 0 --events 0 --tasks 0 "$tmp/contacts.olm"
"$dir/tools/olmgen/olmgen" --quiet --emails 4 --contacts 0 --events 0 --tasks 0 --notes 0 --groups 0 \
  --attachment-percent 100 --attachment-size 100M "$tmp/big-attachments.olm"
"$dir/tools/olmgen/olmgen" --quiet --emails 3 --contacts 0 --events 0 --tasks 0 --notes 0 --groups 0 \
  --body-size 50M "$tmp/big-bodies.olm"
for archive in "$tmp/mails.olm" "$tmp/contacts.olm" "$tmp/big-attachments.olm" "$tmp/big-bodies.olm"; do
  echo "== $(basename "$archive") ($(du -h "$archive" | cut -f1))"
  "$dir/bench/writers/bench_writers" "$archive" 3
done
