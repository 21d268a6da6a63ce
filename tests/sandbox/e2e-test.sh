#!/usr/bin/env bash
# End-to-end test of hostprep on a sandboxed RPM host with the real rpm and dnf: builds the
# tiny packages and repositories in a temporary directory, then runs e2e-inside.sh in the
# sandbox (sandbox.sh) with a copy of the given binary.
# Usage: e2e-test.sh HOSTPREP_BINARY
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# the sandbox's namespaces or mounts.
set -euo pipefail

# shellcheck source=test-setup.sh
. "$(dirname "$0")/test-setup.sh"
prepare_sandbox e2e "${1:?usage: e2e-test.sh HOSTPREP_BINARY}"
run_in_sandbox e2e-inside.sh e2e-config.yaml
