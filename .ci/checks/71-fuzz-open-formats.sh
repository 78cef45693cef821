#!/usr/bin/env bash
# Builds the .ics, .vcf and .txt writers fuzz target with clang, every layer instrumented, and fuzzes it for a short while.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
fuzz_area openformats fuzz_open_formats openformats.dict 16384
