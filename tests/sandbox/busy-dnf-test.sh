#!/usr/bin/env bash
# Busy package manager: on a sandboxed RPM host with the real dnf, another dnf holds dnf's
# lock while hostprep runs --install (busy-dnf-inside.sh). Builds the repositories in a
# temporary directory and runs the inside half in the sandbox with a copy of the given binary.
# Usage: busy-dnf-test.sh HOSTPREP_BINARY
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# the sandbox's namespaces or mounts.
set -euo pipefail

# shellcheck source=test-setup.sh
. "$(dirname "$0")/test-setup.sh"
prepare_sandbox busy-dnf "${1:?usage: busy-dnf-test.sh HOSTPREP_BINARY}"
run_in_sandbox busy-dnf-inside.sh
