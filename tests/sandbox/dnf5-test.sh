#!/usr/bin/env bash
# hostprep on a sandboxed dnf 5 host: the sandbox of the other tests (sandbox.sh), with the root
# of dnf5-root.sh (Debian's unstable suite: the real dnf 5 and rpm 6) in place of the machine's
# /, and the checks of dnf5-inside.sh run there.
# Usage: dnf5-test.sh HOSTPREP_BINARY HOSTPREPCTL_BINARY CACHE_DIR
#   CACHE_DIR keeps this week's root (dnf5-root.sh), so that it is made once a week.
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses the
# sandbox's namespaces or mounts, or cannot make the root.
set -euo pipefail

usage="usage: dnf5-test.sh HOSTPREP_BINARY HOSTPREPCTL_BINARY CACHE_DIR"
hostprepctl=${2:?$usage}
cache=${3:?$usage}
[ -x "$hostprepctl" ] || { echo "dnf5: no hostprepctl binary at $hostprepctl" >&2; exit 1; }
# shellcheck source=test-setup.sh
. "$(dirname "$0")/test-setup.sh"
prepare_sandbox dnf5 "${1:?$usage}"
use_dnf5_root "$cache"
cp "$hostprepctl" "$work/hostprepctl"
run_in_sandbox dnf5-inside.sh e2e-config.yaml verify-checks.sh
