#!/usr/bin/env bash
# End-to-end test of hostprep on a sandboxed RPM host with the real rpm and dnf: builds the
# tiny packages and repositories in a temporary directory, then runs e2e-inside.sh in the
# sandbox (sandbox.sh) with copies of the given binaries.
# Usage: e2e-test.sh HOSTPREP_BINARY HOSTPREPCTL_BINARY
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# the sandbox's namespaces or mounts.
set -euo pipefail

usage="usage: e2e-test.sh HOSTPREP_BINARY HOSTPREPCTL_BINARY"
hostprepctl=${2:?$usage}
[ -x "$hostprepctl" ] || { echo "e2e: no hostprepctl binary at $hostprepctl" >&2; exit 1; }
# shellcheck source=test-setup.sh
. "$(dirname "$0")/test-setup.sh"
prepare_sandbox e2e "${1:?$usage}"
cp "$hostprepctl" "$work/hostprepctl"
run_in_sandbox e2e-inside.sh e2e-config.yaml verify-checks.sh
