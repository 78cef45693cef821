#!/usr/bin/env bash
# Writers benchmark: generates archives into a temporary folder and reports, for each, the time to
# convert every e-mail, contact, note and group against reading the members they read raw, and
# the peak RSS. Items of one aggregate file (contacts) are each found again by a saved position,
# as extraction does, so their ratio to one raw pass over the file is large by nature: compare
# the time per item there.
#   bench/writers/run.sh [BUILD_DIR [BEFORE_BUILD_DIR]]      (default build-bench)
# With BEFORE_BUILD_DIR (a bench build of an earlier commit, with bench/writers/bench_writers),
# each archive is converted by both, one after the other, and the time per item of each and their
# ratio are printed: before and after measured in one run on the same archives.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
before=${2:-}
scripts/build.sh "$dir" -DOLM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ -n "$before" ] && [ ! -x "$before/bench/writers/bench_writers" ]; then
  echo "run.sh: no $before/bench/writers/bench_writers" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-writers-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$dir/tools/olmgen/olmgen" --quiet --size 300M --contacts 0 --notes 0 --groups 0 --events 0 --tasks 0 "$tmp/mails.olm"
"$dir/tools/olmgen/olmgen" --quiet --emails 0 --contacts 20000 --notes 0 --groups 0 --events 0 --tasks 0 "$tmp/contacts.olm"
"$dir/tools/olmgen/olmgen" --quiet --emails 4 --contacts 0 --events 0 --tasks 0 --notes 0 --groups 0 \
  --attachment-percent 100 --attachment-size 100M "$tmp/big-attachments.olm"
"$dir/tools/olmgen/olmgen" --quiet --emails 3 --contacts 0 --events 0 --tasks 0 --notes 0 --groups 0 \
  --body-size 50M "$tmp/big-bodies.olm"
# Microseconds per item from a bench_writers report ("items N ..." and "... conversion S s ...").
per_item() { awk '/^items/ {n = $2} /conversion/ {for (i = 1; i <= NF; i++) if ($i == "conversion") s = $(i + 1)} END {printf "%.1f", s * 1e6 / n}'; }
for archive in "$tmp/mails.olm" "$tmp/contacts.olm" "$tmp/big-attachments.olm" "$tmp/big-bodies.olm"; do
  echo "== $(basename "$archive") ($(du -h "$archive" | cut -f1))"
  after_report=$("$dir/bench/writers/bench_writers" "$archive" 3) || { echo "$after_report"; exit 1; }
  echo "$after_report"
  if [ -n "$before" ]; then
    before_report=$("$before/bench/writers/bench_writers" "$archive" 3) || { echo "$before_report"; exit 1; }
    echo "before: $(echo "$before_report" | grep conversion)"
    a=$(echo "$after_report" | per_item)
    b=$(echo "$before_report" | per_item)
    echo "per item: before $b us, after $a us, after/before $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", a / b}')"
  fi
done
