#!/usr/bin/env bash
# E-mails to .eml, as ratios from one run on this machine: on a generated archive of e-mails only
# (one file per e-mail, attachments, as acceptance archives are), olmfilter extract --format eml
# with --jobs 1 and all cores, against the same command with --format msg and against a peer
# tool, olm-convert (Debian's python3 running its olmConvert.py ARCHIVE OUT --format eml), which
# converts one e-mail after another. The peer is not part of this project: give the path of its
# olmConvert.py in OLM_CONVERT (without it the peer is left out).
#   OLM_CONVERT=/path/to/olmConvert.py bench/eml/run.sh [BUILD_DIR] [EMAILS]   (defaults build-bench, 4000)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
emails=${2:-4000}
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
olmgen="$dir/tools/olmgen/olmgen"
cli="$dir/cli/olmfilter"
export OLMFILTER_MODULE="$dir/filter/libolmfilter.so"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-eml-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cores=$(nproc)
. bench/timing.sh

# Every e-mail with a plain and an HTML body: the peer stops at the first e-mail without either.
"$olmgen" --quiet --seed 21 --emails "$emails" --contacts 0 --events 0 --tasks 0 --notes 0 --groups 0 \
  --attachment-percent 40 --html-percent 100 "$tmp/archive.olm"
echo "archive: $(du -h "$tmp/archive.olm" | cut -f1), $emails e-mails"
cat "$tmp/archive.olm" >/dev/null  # every side starts from the page cache

declare -A t
for jobs in 1 "$cores"; do
  for format in eml msg; do
    rm -rf "$tmp/out"
    t[$format$jobs]=$(timed "$cli" extract "$tmp/archive.olm" -o "$tmp/out" --jobs "$jobs" --format "$format")
    echo "extract --format $format --jobs $jobs: $(printf '%7s' "${t[$format$jobs]}") s  (peak RSS $(($(cat "$tmp/rss") / 1024)) MB, $(find "$tmp/out" -type f | wc -l) files)"
  done
done
rm -rf "$tmp/out"
echo "eml against msg:  --jobs 1 $(ratio "${t[eml1]}" "${t[msg1]}") x the time, --jobs $cores $(ratio "${t[eml$cores]}" "${t[msg$cores]}") x"
echo "eml --jobs $cores against --jobs 1: speedup $(ratio "${t[eml1]}" "${t[eml$cores]}") x"

if [ -n "${OLM_CONVERT:-}" ]; then
  mkdir "$tmp/peer"
  t_peer=$(timed /usr/bin/python3 "$OLM_CONVERT" "$tmp/archive.olm" "$tmp/peer" --format eml)
  echo "olm-convert --format eml:    $(printf '%7s' "$t_peer") s  (peak RSS $(($(cat "$tmp/rss") / 1024)) MB, $(find "$tmp/peer" -type f -name '*.eml' | wc -l) .eml files)"
  echo "olm-convert against extract --format eml: $(ratio "$t_peer" "${t[eml1]}") x the time of --jobs 1, $(ratio "$t_peer" "${t[eml$cores]}") x the time of --jobs $cores"
else
  echo "olm-convert: left out (set OLM_CONVERT to the path of its olmConvert.py)"
fi
