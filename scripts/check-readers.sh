#!/usr/bin/env bash
# Starts each independent reader the tests use once (the .msg readers on a tiny .msg; of the
# readers of the open formats, that their packages load), and stops at the first one that cannot
# start with one line naming it and what to install. scripts/install-deps.sh runs it last; run it
# alone to see whether this machine can run the whole suite.
#
# tests/readers/tiny.msg is a one-line e-mail (subject "tiny") that olmfilter itself wrote.
# OLM_PYTHON3 is the Python with Debian's packages (the tests use /usr/bin/python3 too, whatever
# else is first on PATH).
set -uo pipefail
cd "$(dirname "$0")/.."
python3=${OLM_PYTHON3:-/usr/bin/python3}
msg=tests/readers/tiny.msg
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# check READER WHAT-PROVIDES-IT COMMAND...: runs COMMAND; when it fails or prints nothing, prints
# the reader, its source and the most telling line of what it said, and exits 1.
check() {
  local reader=$1 source=$2
  shift 2
  if timeout 120 "$@" >"$scratch/out" 2>"$scratch/err" </dev/null && [ -s "$scratch/out" ]; then
    return 0
  fi
  # Interpreters print a stack around the line that names the missing piece (Perl's "Can't
  # locate", Node's "Error: Cannot find module", Python's "...Error: No module named"); anything
  # else says it on its last line.
  local why
  why=$(grep -m1 -E "^Can't locate |^[A-Za-z]*Error: " "$scratch/err" ||
        grep -v -E '^\s*$' "$scratch/err" | tail -n 1)
  why=${why%% (@INC contains:*}
  [ -n "$why" ] || why="no output"
  echo "install-deps: $reader ($source) cannot start: ${why:0:200}" >&2
  exit 1
}

check msgconvert "Debian package libemail-outlook-message-perl" msgconvert --outfile - "$msg"
check "@kenjiuno/msgreader" "npm, tests/readers" node tests/readers/msgdump.js "$msg"
check "cfb" "npm, tests/readers" node tests/readers/cfb_npm.js "$msg"
check olefile "Debian package python3-olefile" "$python3" tests/readers/cfb_olefile.py "$msg"
check olecfinfo "Debian package libolecf-utils" olecfinfo "$msg"
# The readers of the open formats: each package loads.
check "mailparser, ical.js, vcf" "npm, tests/readers" node -e \
  "for (const m of ['mailparser', 'ical.js', 'vcf']) require(require.resolve(m, {paths: [process.cwd() + '/tests/readers']})); console.log('ok')"
check "icalendar, vobject, recurring_ical_events" \
  "Debian packages python3-icalendar, python3-vobject, python3-recurring-ical-events" \
  "$python3" -c "import icalendar, vobject, recurring_ical_events; print('ok')"
echo "install-deps: every reader starts (msgconvert, @kenjiuno/msgreader, cfb, olefile, olecfinfo," \
  "mailparser, ical.js, vcf, icalendar, vobject, recurring_ical_events)"
