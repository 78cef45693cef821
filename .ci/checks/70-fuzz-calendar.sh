#!/usr/bin/env bash
# Builds the calendar and task writers fuzz target with clang, every layer instrumented, and fuzzes it for a short while.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
fuzz_area calendar fuzz_calendar_writers calendar.dict 16384
