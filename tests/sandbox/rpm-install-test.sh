#!/usr/bin/env bash
# The hostprep RPM on the sandboxed RPM host (sandbox.sh): the real dnf installs it, the
# installed binary brings the host to its state with the command of the installed unit, and
# removing the package keeps the edited configuration and the status file. The checks run
# inside, in rpm-install-inside.sh.
#
# The sandbox's rpm database knows only the sandbox's packages, not the libraries that this
# machine has, so the package's library requirements would stop dnf. A package made here from
# `rpm -qp --requires` of the RPM provides each of them, and is preinstalled in the sandbox:
# dnf then installs the RPM as it is, without --nodeps or --force.
#
# Usage: rpm-install-test.sh RPM_DIR     (RPM_DIR holds the hostprep-*.rpm that build-rpm.sh made)
# Exits 0 when every check passed, 1 when one failed, 77 when the machine refuses the sandbox.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
rpm_dir=${1:?usage: rpm-install-test.sh RPM_DIR}
rpms=("$rpm_dir"/hostprep-[0-9]*.rpm)
[ -f "${rpms[0]}" ] || { echo "rpm-install: no hostprep RPM in $rpm_dir" >&2; exit 1; }
[ ${#rpms[@]} -eq 1 ] || { echo "rpm-install: more than one hostprep RPM in $rpm_dir" >&2; exit 1; }
rpm=${rpms[0]}

bash "$here/sandbox.sh" --probe

work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-rpm-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

# host_requirements: what the RPM requires from the host, less rpm's own features and what the
# package provides itself.
host_requirements() {
    comm -23 <(rpm -qp --requires "$rpm" | grep -v '^rpmlib(' | sort -u) \
        <(rpm -qp --provides "$rpm" | sort -u)
}

# make_library_package: builds sandbox-host-libraries into WORKDIR/preinstalled.
make_library_package() {
    local top=$work/library-build spec=$work/library-build/sandbox-host-libraries.spec
    mkdir -p "$top"
    {
        echo "Name: sandbox-host-libraries"
        echo "Version: 1"
        echo "Release: 1"
        echo "Summary: What the machine under the sandbox provides to installed packages"
        echo "License: MIT"
        echo "BuildArch: noarch"
        host_requirements | sed 's/^/Provides: /'
        printf '\n%%description\nThe libraries of the machine under the sandbox.\n\n%%files\n'
    } >"$spec"
    echo "The sandbox learns these requirements of the RPM from sandbox-host-libraries:"
    # A statically linked binary may require nothing from the host.
    grep '^Provides:' "$spec" | sed 's/^/    /' || echo "    (nothing)"
    # --nodeps and a database of our own keep rpmbuild off the machine's rpm database.
    rpmbuild --quiet -bb --nodeps --define "_topdir $top" --define "_dbpath $top/rpmdb" \
        --define "_rpmdir $work/preinstalled" --define "_build_name_fmt %%{NAME}.rpm" \
        "$spec" >/dev/null
    rm -rf "$top"
}

echo "The RPM under test: $rpm"
bash "$here/build-repos.sh" "$work"
make_library_package
cp "$rpm" "$here/rpm-install-inside.sh" "$here/e2e-config.yaml" "$here/../support/checks.sh" "$work/"
code=0
bash "$here/sandbox.sh" "$work" bash /sandbox/rpm-install-inside.sh || code=$?
exit "$code"
