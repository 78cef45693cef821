#!/usr/bin/env bash
# The tests labelled "parallel" (documents and extraction workers on several threads) under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/test.sh --tsan
