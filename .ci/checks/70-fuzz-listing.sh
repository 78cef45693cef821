#!/usr/bin/env bash
# Builds the listing fuzz target with clang, every layer instrumented, and fuzzes it for a short while.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
fuzz_area listing fuzz_listing listing.dict 16384
