#!/usr/bin/env bash
# Builds the UTXML fuzz target with clang, every layer instrumented, and fuzzes it for a short while.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
fuzz_area xml fuzz_xml_utxml utxml.dict 8192
