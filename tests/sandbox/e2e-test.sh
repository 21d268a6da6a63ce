#!/usr/bin/env bash
# End-to-end test of hostprep on a sandboxed RPM host with the real rpm and dnf: builds the
# tiny packages and repositories in a temporary directory, then runs e2e-inside.sh in the
# sandbox (sandbox.sh) with a copy of the given binary.
# Usage: e2e-test.sh HOSTPREP_BINARY
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# the sandbox's namespaces or mounts.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
hostprep=${1:?usage: e2e-test.sh HOSTPREP_BINARY}
[ -x "$hostprep" ] || { echo "e2e: no hostprep binary at $hostprep" >&2; exit 1; }
# A missing tool fails the test rather than skipping it: scripts/install-deps.sh brings them.
for tool in rpm rpmbuild dnf createrepo_c; do
    command -v "$tool" >/dev/null ||
        { echo "e2e: $tool is missing; scripts/install-deps.sh installs it" >&2; exit 1; }
done

bash "$here/sandbox.sh" --probe

work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$here/build-repos.sh" "$work"
cp "$hostprep" "$work/hostprep"
cp "$here/e2e-inside.sh" "$here/e2e-config.yaml" "$here/../support/checks.sh" "$work/"
code=0
bash "$here/sandbox.sh" "$work" bash /sandbox/e2e-inside.sh || code=$?
exit "$code"
