#!/usr/bin/env bash
# The signed repository on a sandboxed dnf 5 host (the root of dnf5-root.sh: the real dnf 5 and
# rpm 6 of Debian's unstable suite): dnf 5 refuses the forged copies of the repository that
# packaging.Rpm made, and the signed one without a key (tests/support/signature-refusals.sh),
# then installs hostprep from it by name, with gpgcheck=1 and repo_gpgcheck=1, once the
# administrator has imported the key that it publishes. The root has neither curl nor an HTTP
# server, so dnf reads the repositories from file:// addresses. The checks run inside, in
# dnf5-signatures-inside.sh; what the RPM requires of the machine comes from sandbox-base-system,
# as in rpm-install-test.sh.
#
# Usage: dnf5-signatures-test.sh RPM_DIR CACHE_DIR
#   RPM_DIR    as packaging.Rpm leaves it: the binary RPM, the signed repository in RPM_DIR/repo,
#              its forged copies in RPM_DIR/forged
#   CACHE_DIR  keeps this week's dnf 5 root (dnf5-root.sh)
# Exits 0 when every check passed, 1 when one failed, 77 when the machine refuses the sandbox or
# cannot make the root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=rpm-host.sh
. "$here/rpm-host.sh"
# shellcheck source=test-setup.sh
. "$here/test-setup.sh"
usage="usage: dnf5-signatures-test.sh RPM_DIR CACHE_DIR"
rpm_dir=${1:?$usage}
cache=${2:?$usage}
rpms=("$rpm_dir"/hostprep-[0-9]*.rpm)
if [ ! -f "${rpms[0]}" ] || [ ${#rpms[@]} -ne 1 ]; then
    echo "dnf5-signatures: no single hostprep RPM in $rpm_dir" >&2
    exit 1
fi
[ -f "$rpm_dir/repo/repodata/repomd.xml.asc" ] ||
    { echo "dnf5-signatures: no signed repository in $rpm_dir/repo (build-rpm.sh --sign makes it)" >&2; exit 1; }
[ -d "$rpm_dir/forged/tampered-metadata" ] ||
    { echo "dnf5-signatures: no forged repositories in $rpm_dir/forged (packaging.Rpm makes them)" >&2; exit 1; }

prepare_sandbox dnf5-signatures
use_dnf5_root "$cache"
cp "$(build_base_system_package "$work/base-build" "${rpms[0]}")" "$work/preinstalled/"
rm -rf "$work/base-build"
mkdir -p "$work/served"
cp -r "$rpm_dir/repo" "$work/served/hostprep"
cp -r "$rpm_dir"/forged/* "$work/served/"
cp "$here/../support/signature-refusals.sh" "$work/"
run_in_sandbox dnf5-signatures-inside.sh
