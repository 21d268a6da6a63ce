#!/usr/bin/env bash
# Busy package manager: on a sandboxed RPM host with the real dnf, another dnf holds dnf's
# lock while hostprep runs --install (busy-dnf-inside.sh). Builds the repositories in a
# temporary directory and runs the inside half in the sandbox with a copy of the given binary.
# Usage: busy-dnf-test.sh HOSTPREP_BINARY
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# the sandbox's namespaces or mounts.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
hostprep=${1:?usage: busy-dnf-test.sh HOSTPREP_BINARY}
[ -x "$hostprep" ] || { echo "busy-dnf: no hostprep binary at $hostprep" >&2; exit 1; }
for tool in rpm rpmbuild dnf createrepo_c; do
    command -v "$tool" >/dev/null ||
        { echo "busy-dnf: $tool is missing; scripts/install-deps.sh installs it" >&2; exit 1; }
done

bash "$here/sandbox.sh" --probe

work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-busy-dnf.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$here/build-repos.sh" "$work"
cp "$hostprep" "$work/hostprep"
cp "$here/busy-dnf-inside.sh" "$here/../support/checks.sh" "$work/"
code=0
bash "$here/sandbox.sh" "$work" bash /sandbox/busy-dnf-inside.sh || code=$?
exit "$code"
