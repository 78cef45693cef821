#!/usr/bin/env bash
# A short fuzz run of whole extractions: any bytes as an archive through the command's extract run
# into a scratch folder, which must hold nothing outside it, no temporary file and no link after
# each input. Every layer instrumented; seeded with generated archives and ones with hostile names.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
dir=build-fuzz-extract
fuzz_build "$dir" fuzz_extract olmgen
fuzz_workdir
small=(--quiet --emails 3 --contacts 2 --events 2 --tasks 1 --notes 1 --groups 1 --attachment-size 2K)
"$dir/tools/olmgen/olmgen" "${small[@]}" --seed 1 "$fuzz_work/stored.olm"
"$dir/tools/olmgen/olmgen" "${small[@]}" --seed 2 --deflate "$fuzz_work/deflated.olm"
# Names that try to climb out of the folder, absolute paths, and titles of path words.
python3 - "$fuzz_work/names.olm" <<'PY'
import sys, zipfile
email = ('<emails elementCount="1"><email><OPFMessageCopySubject>%s</OPFMessageCopySubject>'
         '</email></emails>')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i, (name, title) in enumerate([('../../up/m.xml', '..'), ('/abs/Inbox/m.xml', '../../x'),
                                       ('Local/../../m.xml', '/etc/passwd'), ('Local/./Inbox/m.xml', '.')]):
        z.writestr(name, email % title)
PY
# The scratch folder lives apart from the corpus and goes with the corpus folder at the end.
export OLM_FUZZ_SCRATCH="$fuzz_work/scratch"
mkdir "$OLM_FUZZ_SCRATCH"
mkdir "$fuzz_work/corpus"
mv "$fuzz_work"/*.olm "$fuzz_work/corpus/"
fuzz_run "$dir/fuzz/extract/fuzz_extract" "$fuzz_work/corpus" -max_len=65536 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$dir/"
echo "fuzz extract: $fuzz_seconds s without a finding"
