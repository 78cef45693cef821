#!/usr/bin/env bash
# Calendars, cards and notes in the open formats, as ratios from one run on this machine: on a
# generated archive of events, tasks, contacts, groups and notes (no e-mails), olmfilter extract
# --format ics,vcf,txt against the same command with --format msg, with --jobs 1 and all cores.
#   bench/openformats/run.sh [BUILD_DIR] [EVENTS]   (defaults build-bench, 20000; the other kinds in proportion)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
events=${2:-20000}
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
olmgen="$dir/tools/olmgen/olmgen"
cli="$dir/cli/olmfilter"
export OLMFILTER_MODULE="$dir/filter/libolmfilter.so"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-open-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cores=$(nproc)
. bench/timing.sh

"$olmgen" --quiet --seed 31 --emails 0 --events "$events" --tasks $((events / 2)) --contacts $((events / 2)) \
  --groups $((events / 20)) --notes $((events / 10)) "$tmp/archive.olm"
echo "archive: $(du -h "$tmp/archive.olm" | cut -f1), $events events, $((events / 2)) tasks and contacts"
cat "$tmp/archive.olm" >/dev/null  # both sides start from the page cache

declare -A t
for jobs in 1 "$cores"; do
  for format in open msg; do
    rm -rf "$tmp/out"
    formats=$([ "$format" = open ] && echo ics,vcf,txt || echo msg)
    t[$format$jobs]=$(timed "$cli" extract "$tmp/archive.olm" -o "$tmp/out" --jobs "$jobs" --format "$formats")
    echo "extract --format $formats --jobs $jobs: $(printf '%7s' "${t[$format$jobs]}") s  (peak RSS $(($(cat "$tmp/rss") / 1024)) MB, $(du -sh "$tmp/out" | cut -f1) in $(find "$tmp/out" -type f | wc -l) files)"
  done
done
rm -rf "$tmp/out"
echo "ics,vcf,txt against msg:  --jobs 1 $(ratio "${t[open1]}" "${t[msg1]}") x the time, --jobs $cores $(ratio "${t[open$cores]}" "${t[msg$cores]}") x"
