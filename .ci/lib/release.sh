# Shared by the install, package and reproducibility checks: the real export, the expected
# build date and time, and a scratch folder removed on exit.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export_olm=${OLM_SHARED_DIR:-$(cd .. && pwd)/shared}/fixtures/outlook_example.olm
if [ ! -f "$export_olm" ]; then
  echo "the real export $export_olm is missing (set OLM_SHARED_DIR)" >&2
  exit 1
fi
# What VwGetInfo 8 and 9 must say for SOURCE_DATE_EPOCH ("Mmm dd yyyy", day padded by a space),
# and the format number (7).
expected_info="$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y %H:%M:%S') 1381"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/olm-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# lists_export COMMAND: COMMAND list on the real export prints its 28 items and exits 0.
lists_export() {
  local items
  items=$(env -u OLMFILTER_MODULE "$1" list "$export_olm" | wc -l)
  if [ "$items" -ne 28 ]; then
    echo "$1 listed $items items of the real export, not 28" >&2
    exit 1
  fi
}

# same_text WHAT GOT WANT
same_text() {
  if [ "$2" != "$3" ]; then
    printf '%s: got "%s", want "%s"\n' "$1" "$2" "$3" >&2
    exit 1
  fi
}
