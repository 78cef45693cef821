#!/usr/bin/env bash
# Extraction benchmarks, each as ratios from one run on this machine:
#   0. before and after: the command built from BEFORE (a git revision) against this tree, run
#      alternately for ROUNDS rounds on the same archives, with `tar -x` of the output tree as
#      the floor: all cores and --jobs 1 against unzip on an archive of 5,000 e-mails and one
#      file of 20,000 contacts; the contacts alone, all cores against --jobs 1; peak RSS of
#      --jobs 64 on a 1 GB archive; with OLM_BENCH_MILLION=1 also list and extract of an archive
#      of a million e-mails (writes some GB);
#   1. olmfilter extract --jobs 1 on a generated ~1 GB archive against unzip -o of the same
#      archive into a fresh folder; then --jobs 2, 4 and all cores as speedup over --jobs 1;
#   2. restore cost: the last against the first contact of a file of 100,000 contacts, by node
#      number, stored and deflated;
#   3. peak RSS: converting the 1 GB archive (--jobs 1 and all cores), and one e-mail with a
#      500 MB attachment.
#   bench/extract/run.sh [BUILD_DIR] [SIZE]      (defaults build-bench, 1G)
#   environment: BEFORE (default 6495527, the command before files were shared between
#   workers), ROUNDS (default 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
size=${2:-1G}
before_rev=${BEFORE:-6495527}
rounds=${ROUNDS:-3}
scripts/build.sh "$dir" -DOLM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
olmgen="$dir/tools/olmgen/olmgen"
cli="$dir/cli/olmfilter"
export OLMFILTER_MODULE="$dir/filter/libolmfilter.so"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-extract-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cores=$(nproc)

. bench/timing.sh

# ---- 0. before and after ---------------------------------------------------------------------
echo "== before ($before_rev) and after, alternated, $rounds rounds"
mkdir -p "$tmp/before-src"
git archive "$before_rev" | tar -x -C "$tmp/before-src"
cmake -S "$tmp/before-src" -B "$tmp/before-build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/before-build" -j "$(nproc)" --target olmfilter-cli olmfilter >/dev/null
b_cli="$tmp/before-build/cli/olmfilter"
b_module="$tmp/before-build/filter/libolmfilter.so"
# run SIDE ARGS...: the command of one side (before or after) with its own module.
run() {
  local side=$1; shift
  if [ "$side" = before ]; then OLMFILTER_MODULE="$b_module" timed "$b_cli" "$@"; else timed "$cli" "$@"; fi
}
# A "min-max" range of the numbers in a file.
range() { sort -n "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
lowest() { sort -n "$1" | head -1; }

"$olmgen" --quiet --seed 3 --emails 5000 --contacts 20000 --events 0 --tasks 0 --notes 0 --groups 0 \
  --attachment-size 60K --attachment-percent 20 "$tmp/a.olm"
echo "archive: $(du -h "$tmp/a.olm" | cut -f1), 5,000 e-mails (one file each), one file of 20,000 contacts"
cat "$tmp/a.olm" >/dev/null
rm -f "$tmp"/t.*
for ((r = 0; r < rounds; r++)); do
  for side in before after; do
    rm -rf "$tmp/o"; run $side extract "$tmp/a.olm" -o "$tmp/o" >>"$tmp/t.$side.all"
    rm -rf "$tmp/o"; run $side extract "$tmp/a.olm" -o "$tmp/o" --kind contact >>"$tmp/t.$side.contacts"
    rm -rf "$tmp/o"; run $side extract "$tmp/a.olm" -o "$tmp/o" --kind contact --jobs 1 >>"$tmp/t.$side.contacts1"
    rm -rf "$tmp/o"; run $side extract "$tmp/a.olm" -o "$tmp/o" --jobs 1 >>"$tmp/t.$side.one"
    if [ "$side" = after ] && [ ! -f "$tmp/tree.tar" ]; then tar -cf "$tmp/tree.tar" -C "$tmp/o" .; fi
  done
  rm -rf "$tmp/x"; mkdir "$tmp/x"; timed tar -xf "$tmp/tree.tar" -C "$tmp/x" >>"$tmp/t.tar"
  rm -rf "$tmp/u"; timed unzip -qo "$tmp/a.olm" -d "$tmp/u" >>"$tmp/t.unzip"
done
rm -rf "$tmp/o" "$tmp/x" "$tmp/u"
echo "tar -x of the output tree: $(range "$tmp/t.tar") s; unzip -o of the archive: $(range "$tmp/t.unzip") s"
printf '%-34s %-14s %-14s %s\n' "job (fastest of $rounds; range)" before after "after: ratio (target)"
for side in before after; do
  eval "${side}_all=\$(lowest "$tmp/t.$side.all") ${side}_c=\$(lowest "$tmp/t.$side.contacts")"
  eval "${side}_c1=\$(lowest "$tmp/t.$side.contacts1") ${side}_one=\$(lowest "$tmp/t.$side.one")"
done
floor=$(lowest "$tmp/t.tar"); unz=$(lowest "$tmp/t.unzip")
printf '%-34s %-14s %-14s %s\n' "extract, all cores" "$(range "$tmp/t.before.all")" "$(range "$tmp/t.after.all")" \
  "$(ratio "$after_all" "$floor")x tar -x (at most 1.2; before $(ratio "$before_all" "$floor")x)"
printf '%-34s %-14s %-14s %s\n' "extract --kind contact, all cores" "$(range "$tmp/t.before.contacts")" \
  "$(range "$tmp/t.after.contacts")" "speedup $(ratio "$after_c1" "$after_c") over --jobs 1 (at least 3; before $(ratio "$before_c1" "$before_c"))"
printf '%-34s %-14s %-14s\n' "extract --kind contact --jobs 1" "$(range "$tmp/t.before.contacts1")" "$(range "$tmp/t.after.contacts1")"
printf '%-34s %-14s %-14s %s\n' "extract --jobs 1" "$(range "$tmp/t.before.one")" "$(range "$tmp/t.after.one")" \
  "$(ratio "$after_one" "$unz")x unzip -o (at most 3; before $(ratio "$before_one" "$unz")x)"
rm -f "$tmp/a.olm" "$tmp/tree.tar"

"$olmgen" --quiet --seed 3 --size 1G --contacts 20000 --events 0 --tasks 0 --notes 0 --groups 0 \
  --attachment-size 60K --attachment-percent 20 "$tmp/g.olm"
for side in before after; do
  rm -rf "$tmp/o"; run $side extract "$tmp/g.olm" -o "$tmp/o" --jobs 64 >/dev/null
  echo "peak RSS, --jobs 64, $(du -h "$tmp/g.olm" | cut -f1) archive, $side: $(( $(cat "$tmp/rss") / 1024 )) MB (target: under 128)"
done
rm -rf "$tmp/o" "$tmp/g.olm"

if [ "${OLM_BENCH_MILLION:-0}" = 1 ]; then
  "$olmgen" --quiet --seed 5 --emails 1000000 --contacts 0 --events 0 --tasks 0 --notes 0 --groups 0 \
    --body-size 200 --attachment-percent 0 "$tmp/m.olm"
  for side in before after; do
    run $side list "$tmp/m.olm" >/dev/null
    echo "a million e-mails, list, $side: peak RSS $(( $(cat "$tmp/rss") / 1024 )) MB (target: under 200)"
    rm -rf "$tmp/o"; run $side extract "$tmp/m.olm" -o "$tmp/o" >/dev/null
    echo "a million e-mails, extract, $side: peak RSS $(( $(cat "$tmp/rss") / 1024 )) MB (target: under 256)"
    rm -rf "$tmp/o"
  done
  rm -f "$tmp/m.olm"
fi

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
