#!/usr/bin/env bash
# Installs what is missing, builds hostprep and runs the whole test suite.
# Usage: scripts/test.sh [PRESET]   (dev by default; ci adds warnings as errors and sanitizers)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}

bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
# The slow system tests (booted hosts, the fleet, the fuzzers, the kill test) do not depend on how
# hostprep itself was compiled, so the sanitizer pass leaves them to the dev pass.
exclude=()
[ "$preset" = ci ] && exclude=(-LE slow)
ctest --preset "$preset" -j "$(nproc)" "${exclude[@]}"
