#!/usr/bin/env bash
# Extraction benchmarks, each as ratios from one run on this machine:
#   1. olmfilter extract --jobs 1 on a generated ~1 GB archive against unzip -o of the same
#      archive into a fresh folder; then --jobs 2, 4 and all cores as speedup over --jobs 1;
#   2. restore cost: the last against the first contact of a file of 100,000 contacts, by node
#      number, stored and deflated;
#   3. peak RSS: converting the 1 GB archive (--jobs 1 and all cores), and one e-mail with a
#      500 MB attachment.
#   bench/extract/run.sh [BUILD_DIR] [SIZE]      (defaults build-bench, 1G)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
size=${2:-1G}
scripts/build.sh "$dir" -DOLM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
olmgen="$dir/tools/olmgen/olmgen"
cli="$dir/cli/olmfilter"
export OLMFILTER_MODULE="$dir/filter/libolmfilter.so"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-extract-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cores=$(nproc)

# Wall seconds of a command, its output dropped; the peak RSS (KB) goes to $tmp/rss.
timed() {
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }
  read -r seconds rss <"$tmp/time"
  echo "$rss" >"$tmp/rss"
  echo "$seconds"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "== conversion of a generated $size archive"
"$olmgen" --quiet --seed 11 --size "$size" "$tmp/archive.olm"
echo "archive: $(du -h "$tmp/archive.olm" | cut -f1), $("$cli" info "$tmp/archive.olm" | sed -n 2p)"
cat "$tmp/archive.olm" >/dev/null  # both sides start from the page cache
rm -rf "$tmp/unzip"
t_unzip=$(timed unzip -qo "$tmp/archive.olm" -d "$tmp/unzip")
rm -rf "$tmp/unzip"
rm -rf "$tmp/out1"
t1=$(timed "$cli" extract "$tmp/archive.olm" -o "$tmp/out1" --jobs 1)
rss1=$(cat "$tmp/rss")
echo "unzip -o:              ${t_unzip} s"
echo "extract --jobs 1:      ${t1} s   = $(ratio "$t1" "$t_unzip") x unzip   (peak RSS $((rss1 / 1024)) MB)"
for n in 2 4 "$cores"; do
  rm -rf "$tmp/outn"
  tn=$(timed "$cli" extract "$tmp/archive.olm" -o "$tmp/outn" --jobs "$n")
  rssn=$(cat "$tmp/rss")
  same=$(diff -r -q "$tmp/out1" "$tmp/outn" >/dev/null && echo "same tree" || echo "TREE DIFFERS")
  echo "extract --jobs $n: $(printf '%6s' "$tn") s   speedup $(ratio "$t1" "$tn") x over --jobs 1   (peak RSS $((rssn / 1024)) MB, $same)"
done
rm -rf "$tmp/out1" "$tmp/outn" "$tmp/archive.olm"

echo "== restore cost: last against first of 100,000 contacts"
for method in stored deflated; do
  flag=(); [ "$method" = deflated ] && flag=(--deflate)
  "$olmgen" --quiet --seed 12 --emails 0 --contacts 100000 --events 0 --tasks 0 --notes 0 --groups 0 "${flag[@]}" "$tmp/contacts.olm"
  echo "-- $method"
  "$dir/bench/extract/bench_restore" "$tmp/contacts.olm" 21
done
rm -f "$tmp/contacts.olm"

echo "== peak RSS of one e-mail with a 500 MB attachment"
"$olmgen" --quiet --seed 13 --emails 1 --contacts 0 --events 0 --tasks 0 --notes 0 --groups 0 \
  --attachment-percent 100 --attachment-size 500M "$tmp/big.olm"
t=$(timed "$cli" extract "$tmp/big.olm" -o "$tmp/big")
echo "extract: ${t} s, peak RSS $(( $(cat "$tmp/rss") / 1024 )) MB, output $(du -sh "$tmp/big" | cut -f1)"
