#!/usr/bin/env bash
# Builds the item-writers fuzz target with clang, every layer instrumented, and fuzzes it for a short while.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
fuzz_area writers fuzz_item_writers writers.dict 16384
