#!/usr/bin/env bash
# Compiles the module and its layers as 32-bit code: the ABI header pins every documented
# record offset there, and the module must build against those layouts. 15-conformance.sh then
# runs this build under a 32-bit host.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/m32.sh
m32_build
echo "m32: module and layers compile"
