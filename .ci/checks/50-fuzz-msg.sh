#!/usr/bin/env bash
# Builds the message writer fuzz target with clang, every layer instrumented, and fuzzes it for a short while.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/fuzz.sh
fuzz_area msg fuzz_msg_writer msg.dict 16384
