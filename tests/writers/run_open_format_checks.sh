#!/usr/bin/env bash
# Converts the events, tasks, contacts, groups and notes of an archive to .ics, .vcf and .txt and
# reads them back with python3-icalendar, python3-recurring-ical-events and python3-vobject, and
# with npm ical.js and vcf (check_open_formats.py).
#   run_open_format_checks.sh CONVERT OLMGEN generated
#   run_open_format_checks.sh CONVERT OLMGEN real ARCHIVE   (exit 77, a skip, when ARCHIVE is absent)
# Without node or the npm readers the second reader is skipped locally (exit 77) and fails under CI=true.
set -euo pipefail
convert=$1 olmgen=$2 which=$3
here=$(cd "$(dirname "$0")" && pwd)
readers=$here/../readers
work=$(mktemp -d "${TMPDIR:-/tmp}/open-formats.XXXXXX")
trap 'rm -rf "$work"' EXIT
case "$which" in
  generated)
    archive=$work/generated.olm
    "$olmgen" --seed 18 --emails 0 --contacts 60 --groups 12 --events 120 --tasks 60 --notes 20 --quiet "$archive"
    expect=(180 72 20) ;;
  real)
    archive=$4
    if [ ! -f "$archive" ]; then echo "skipped: $archive is absent"; exit 77; fi
    expect=(13 7 1 --exact-counts) ;;
  *) echo "usage: run_open_format_checks.sh CONVERT OLMGEN generated|real [ARCHIVE]" >&2; exit 2 ;;
esac
second=(--node "$readers/open_formats.js")
if ! command -v node >/dev/null || [ ! -d "$readers/node_modules/ical.js" ] || [ ! -d "$readers/node_modules/vcf" ]; then
  if [ "${CI:-}" = true ]; then echo "npm ical.js or vcf is missing (scripts/install-deps.sh installs them)" >&2; exit 1; fi
  echo "note: npm ical.js or vcf is missing; the second reader is left out"
  second=()
fi
for format in ics vcf txt; do
  mkdir "$work/$format"
  "$convert" "$archive" "$work/$format" "$format"
done
/usr/bin/python3 "$here/check_open_formats.py" "$archive" "$work" --expect "${expect[@]:0:3}" "${expect[@]:3}" "${second[@]}"
if [ ${#second[@]} -eq 0 ]; then exit 77; fi
