#!/usr/bin/env bash
# Hostile archives and interrupted runs, each row as figures of one run (BEFORE=DIR puts the
# command and module of another build, the commit before, say, side by side):
#   1. one e-mail with a 3 GiB attachment (BIG=1: also 5,000 MiB): exit code, summary, the .msg's
#      size and compound-file version, whether olecfinfo opens it, peak RSS;
#   2. one e-mail with N recipients (RECIPIENTS, default 100000 and 1000000): peak RSS of list and
#      extract;
#   3. one e-mail with a 200 MiB subject: peak RSS of list and extract;
#   4. SIGTERM and SIGHUP 1 s into the conversion of 40,000 e-mails: seconds from the signal to the
#      end, exit status, temporary files left, files written against the summary;
#   5. a FIFO given as the archive: list under a 5 s timeout.
#   bench/hostile/run.sh [BUILD_DIR]      (default build-bench; ROWS="4 5" runs only those rows)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-bench}
cmake -S . -B "$dir" -DOLM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j 8 --target olmfilter-cli olmgen >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/olm-hostile-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
make=bench/hostile/make_archive.py

builds=("after:$dir")
[ -n "${BEFORE:-}" ] && builds=("before:$BEFORE" "${builds[@]}")

# "STATUS SECONDS PEAK_MB" of a command, its output in $tmp/out and $tmp/err.
measure() {
  local status=0
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  read -r seconds rss < <(tail -1 "$tmp/time") || true
  echo "$status $seconds $((${rss:-0} / 1024))"
}
summary() { grep -h "written, " "$tmp/out" "$tmp/err" | tail -1 | sed 's/^olmfilter: //'; }

each_build() {  # each_build FUNCTION ARGS...: FUNCTION LABEL CLI ARGS... once per build
  local entry
  for entry in "${builds[@]}"; do
    export OLMFILTER_MODULE="${entry#*:}/filter/libolmfilter.so"
    "$@" "${entry%%:*}" "${entry#*:}/cli/olmfilter"
  done
}

attachment_row() {  # attachment_row MIB LABEL CLI
  local mib=$1 label=$2 cli=$3
  rm -rf "$tmp/o"
  read -r status seconds mb < <(measure "$cli" extract "$tmp/att.olm" -o "$tmp/o" --jobs 1)
  local msg size="-" version="-" readers="-"
  msg=$(find "$tmp/o" -name '*.msg' | head -1)
  if [ -n "$msg" ]; then
    size=$(stat -c %s "$msg")
    version=$(od -An -tu2 -j26 -N2 "$msg" | tr -d ' ')
    readers=$(olecfinfo "$msg" >/dev/null 2>&1 && echo "olecfinfo opens it" || echo "olecfinfo refuses it")
  fi
  echo "  $label: exit $status, $(summary), .msg $size bytes, version $version, $readers, ${seconds} s, peak ${mb} MB"
  rm -rf "$tmp/o"
}

rss_row() {  # rss_row ARCHIVE LABEL CLI
  local archive=$1 label=$2 cli=$3
  read -r s1 t1 list_mb < <(measure "$cli" list "$archive")
  rm -rf "$tmp/o"
  read -r s2 t2 extract_mb < <(measure "$cli" extract "$archive" -o "$tmp/o" --jobs 1)
  echo "  $label: list exit $s1, peak ${list_mb} MB, ${t1} s; extract exit $s2, peak ${extract_mb} MB, ${t2} s"
  rm -rf "$tmp/o"
}

signal_row() {  # signal_row SIGNAL LABEL CLI
  local signal=$1 label=$2 cli=$3
  rm -rf "$tmp/o"
  "$cli" extract "$tmp/many.olm" -o "$tmp/o" >"$tmp/out" 2>"$tmp/err" &
  local pid=$!
  sleep 1
  kill "-$signal" "$pid" 2>/dev/null || { echo "  $label: the run ended before the signal"; return; }
  local t0 t1 status=0
  t0=$(date +%s.%N)
  wait "$pid" || status=$?
  t1=$(date +%s.%N)
  local files temps
  files=$(find "$tmp/o" -name '*.msg' | wc -l)
  temps=$(find "$tmp/o" -name '.olmfilter-*' | wc -l)
  echo "  $label: ended $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s after SIG$signal, exit $status," \
       "$temps temporaries left, $files files, summary: $(summary || echo none)"
  rm -rf "$tmp/o"
}

fifo_row() {  # fifo_row LABEL CLI
  local label=$1 cli=$2
  read -r status seconds mb < <(measure timeout 5 "$cli" list "$tmp/fifo.olm")
  echo "  $label: exit $status after ${seconds} s (124: still waiting at the timeout): $(head -c 120 "$tmp/err")"
}

if [[ " ${ROWS:-1 2 3 4 5} " == *" 1 "* ]]; then
  echo "== 1. one e-mail with a large attachment (extract --jobs 1)"
  for mib in 3072 ${BIG:+5000}; do
    python3 "$make" attachment "$tmp/att.olm" "$mib"
    echo "-- $mib MiB"
    each_build attachment_row "$mib"
    rm -f "$tmp/att.olm"
  done
fi

if [[ " ${ROWS:-1 2 3 4 5} " == *" 2 "* ]]; then
  echo "== 2. one e-mail with many recipients"
  for n in ${RECIPIENTS:-100000 1000000}; do
    python3 "$make" recipients "$tmp/rcpt.olm" "$n"
    echo "-- $n recipients ($(du -h "$tmp/rcpt.olm" | cut -f1) archive)"
    each_build rss_row "$tmp/rcpt.olm"
    rm -f "$tmp/rcpt.olm"
  done
fi

if [[ " ${ROWS:-1 2 3 4 5} " == *" 3 "* ]]; then
  echo "== 3. one e-mail with a 200 MiB subject"
  python3 "$make" subject "$tmp/subject.olm" 200
  echo "-- ($(du -h "$tmp/subject.olm" | cut -f1) archive)"
  each_build rss_row "$tmp/subject.olm"
  rm -f "$tmp/subject.olm"
fi

if [[ " ${ROWS:-1 2 3 4 5} " == *" 4 "* ]]; then
  echo "== 4. a signal 1 s into converting 40,000 e-mails (all cores)"
  "$dir/tools/olmgen/olmgen" --quiet --seed 5 --emails 40000 "$tmp/many.olm"
  for signal in TERM HUP; do
    echo "-- SIG$signal"
    each_build signal_row "$signal"
  done
  rm -f "$tmp/many.olm"
fi

if [[ " ${ROWS:-1 2 3 4 5} " == *" 5 "* ]]; then
  echo "== 5. a FIFO as the archive"
  mkfifo "$tmp/fifo.olm"
  each_build fifo_row
fi
