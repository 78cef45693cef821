#!/usr/bin/env bash
# Converts the e-mails of an archive to .eml and to mbox form and reads them back with Python's
# email package and mailbox.mbox, and the .eml files with npm mailparser (check_eml.py).
#   run_eml_checks.sh CONVERT OLMGEN generated
#   run_eml_checks.sh CONVERT OLMGEN real ARCHIVE      (exit 77, a skip, when ARCHIVE is absent)
# Without node or mailparser the second reader is skipped locally (exit 77) and fails under CI=true.
set -euo pipefail
convert=$1 olmgen=$2 which=$3
here=$(cd "$(dirname "$0")" && pwd)
readers=$here/../readers
work=$(mktemp -d "${TMPDIR:-/tmp}/eml-readers.XXXXXX")
trap 'rm -rf "$work"' EXIT
case "$which" in
  generated)
    archive=$work/generated.olm
    "$olmgen" --seed 17 --emails 160 --mail-variety --contacts 0 --notes 0 --groups 0 --events 0 --tasks 0 \
      --attachment-size 6K --quiet "$archive"
    count=160 ;;
  real)
    archive=$4
    if [ ! -f "$archive" ]; then echo "skipped: $archive is absent"; exit 77; fi
    count=7 ;;
  *) echo "usage: run_eml_checks.sh CONVERT OLMGEN generated|real [ARCHIVE]" >&2; exit 2 ;;
esac
second=(--mailparser "$readers/eml_mailparser.js")
if ! command -v node >/dev/null || [ ! -d "$readers/node_modules/mailparser" ]; then
  if [ "${CI:-}" = true ]; then echo "npm mailparser is missing (scripts/install-deps.sh installs it)" >&2; exit 1; fi
  echo "note: npm mailparser is missing; the second reader is left out"
  second=()
fi
mkdir "$work/eml" "$work/mbox"
"$convert" "$archive" "$work/eml" eml
"$convert" "$archive" "$work/mbox" mbox
/usr/bin/python3 "$here/check_eml.py" "$archive" "$work/eml" --expect "$count" "${second[@]}"
/usr/bin/python3 "$here/check_eml.py" "$archive" "$work/mbox" --mbox --expect "$count"
if [ ${#second[@]} -eq 0 ]; then exit 77; fi
