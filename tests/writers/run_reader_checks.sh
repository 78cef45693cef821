#!/usr/bin/env bash
# Converts an archive with the writers and checks every message with the independent readers.
#   run_reader_checks.sh CONVERT OLMGEN generated|deflated
#   run_reader_checks.sh CONVERT OLMGEN real ARCHIVE      (exit 77, a skip, when ARCHIVE is absent)
set -euo pipefail
convert=$1 olmgen=$2 which=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/writers-readers.XXXXXX")
trap 'rm -rf "$work"' EXIT
case "$which" in
  generated)
    archive=$work/generated.olm
    "$olmgen" --seed 7 --emails 24 --contacts 8 --notes 3 --groups 3 --events 0 --tasks 0 --quiet "$archive"
    expect=(--expect email=24 --expect contact=8 --expect note=3 --expect group=3) ;;
  deflated)
    archive=$work/deflated.olm
    "$olmgen" --seed 11 --emails 8 --contacts 30 --notes 2 --groups 2 --events 0 --tasks 0 --deflate --quiet "$archive"
    expect=(--expect email=8 --expect contact=30 --expect note=2 --expect group=2) ;;
  real)
    archive=$4
    if [ ! -f "$archive" ]; then echo "skipped: $archive is absent"; exit 77; fi
    expect=(--expect email=7 --expect contact=5 --expect note=1 --expect group=2) ;;
  *) echo "usage: run_reader_checks.sh CONVERT OLMGEN generated|deflated|real [ARCHIVE]" >&2; exit 2 ;;
esac
"$convert" "$archive" "$work"
exec /usr/bin/python3 "$here/check_messages.py" "$archive" "$work" "${expect[@]}"
