#!/usr/bin/env bash
# The hostprep RPM on the sandboxed RPM host (sandbox.sh): the real dnf installs it by name from
# the signed repository that build-rpm.sh --sign made, served over HTTP inside the sandbox's
# network namespace, with gpgcheck=1 and repo_gpgcheck=1, after refusing the forged copies of
# that repository that packaging.Rpm made (tests/support/signature-refusals.sh); the installed
# binary brings the host to its state with the command of the installed unit, and removing the
# package disables the unit and keeps the edited configuration and the status file. The checks
# run inside, in rpm-install-inside.sh.
#
# The sandbox's rpm database knows only the sandbox's packages, not what this machine has
# (libraries, grep, dnf's config-manager), so the package's requirements would stop dnf. A
# package made here from `rpm -qp --requires` of the RPM (sandbox-base-system, rpm-host.sh)
# provides each of them, and is preinstalled in the sandbox: dnf then installs the RPM as it
# is, without --nodeps or --force.
#
# Usage: rpm-install-test.sh RPM_DIR     (RPM_DIR as packaging.Rpm leaves it: the binary RPM,
#                                         the repository in RPM_DIR/repo, its forged copies in
#                                         RPM_DIR/forged)
# Exits 0 when every check passed, 1 when one failed, 77 when the machine refuses the sandbox.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=rpm-host.sh
. "$here/rpm-host.sh"
# shellcheck source=test-setup.sh
. "$here/test-setup.sh"
rpm_dir=${1:?usage: rpm-install-test.sh RPM_DIR}
rpms=("$rpm_dir"/hostprep-[0-9]*.rpm)
[ -f "${rpms[0]}" ] || { echo "rpm-install: no hostprep RPM in $rpm_dir" >&2; exit 1; }
[ ${#rpms[@]} -eq 1 ] || { echo "rpm-install: more than one hostprep RPM in $rpm_dir" >&2; exit 1; }
rpm=${rpms[0]}
[ -f "$rpm_dir/repo/repodata/repomd.xml.asc" ] ||
    { echo "rpm-install: no signed repository in $rpm_dir/repo (build-rpm.sh --sign makes it)" >&2; exit 1; }
[ -d "$rpm_dir/forged/tampered-metadata" ] ||
    { echo "rpm-install: no forged repositories in $rpm_dir/forged (packaging.Rpm makes them)" >&2; exit 1; }

echo "The RPM under test: $rpm"
prepare_sandbox rpm-install
base=$(build_base_system_package "$work/base-build" "$rpm")
echo "The sandbox learns these requirements of the RPM from sandbox-base-system:"
rpm -qp --provides "$base" | grep -v '^sandbox-base-system' | sed 's/^/    /'
cp "$base" "$work/preinstalled/"
rm -rf "$work/base-build"
# Served inside: the signed repository as hostprep/, beside the forged ones.
mkdir -p "$work/served"
cp -r "$rpm_dir/repo" "$work/served/hostprep"
cp -r "$rpm_dir"/forged/* "$work/served/"
cp "$here/../support/signature-refusals.sh" "$work/"
run_in_sandbox rpm-install-inside.sh e2e-config.yaml
