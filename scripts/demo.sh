#!/usr/bin/env bash
# The demo: hostprep's whole job on an RPM host that boots its own systemd (systemd-nspawn on
# an overlay of this machine's /, see tests/boot/). hostprep is installed from its RPM with the
# host's dnf and runs at boot from hostprep.service with "--all --reboot 1":
#   boot 1  repositories and packages, a one-minute wait, a real `systemctl reboot`;
#   boot 2  the same host again: the units are enabled and disabled, the image is pulled from a
#           local registry, every status flag is true;
#   boot 3  nothing is left to do; the unit enabled in boot 2 runs, the disabled one does not.
# Installs the Debian packages that are missing and builds the RPM (scripts/build-rpm.sh) unless
# build/rpm holds one newer than every file of the tree. The cycle takes about two minutes,
# most of it the one-minute reboot delay. Nothing of the hosts stays on this machine.
# Needs root, namespaces, cgroups and systemd-nspawn.
#
# Usage: scripts/demo.sh [--quick]
#   --quick  the fast demo instead: hostprep run twice in a sandboxed RPM host, in a few seconds,
#            with stand-ins for systemctl and docker and no reboot (scripts/demo-quick.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    --quick) exec bash scripts/demo-quick.sh ;;
    "") ;;
    *) echo "usage: scripts/demo.sh [--quick]" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
    echo "demo: the booted host needs root (sudo scripts/demo.sh)" >&2
    exit 1
fi

# up_to_date_rpm: prints the RPM in build/rpm when it is newer than every file of the tree.
up_to_date_rpm() {
    local rpm newest
    # shellcheck disable=SC2012 # ls -t sorts by age; the names are the build's own, one a line
    rpm=$(ls -t build/rpm/hostprep-[0-9]*.rpm 2>/dev/null | head -n 1) || return 1
    git rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 1
    newest=$(git ls-files -z --cached --others --exclude-standard |
        xargs -0 stat -c %Y 2>/dev/null | sort -n | tail -n 1)
    [ "$(stat -c %Y "$rpm")" -gt "${newest:-0}" ] && echo "$rpm"
}

# build_rpm: builds the RPM into build/rpm and prints its path.
build_rpm() {
    echo "Building hostprep's RPM (scripts/build-rpm.sh --without-check: a release build, a few minutes)..." >&2
    local output
    if ! output=$(bash scripts/build-rpm.sh --without-check 2>&1); then
        echo "$output" | tail -n 30 >&2
        echo "demo: building the RPM failed" >&2
        return 1
    fi
    echo "$output" | tail -n 1
}

echo "Installing what is missing..."
bash scripts/install-deps.sh
rpm=$(up_to_date_rpm) || rpm=$(build_rpm)
echo "The RPM: $rpm (ready after $SECONDS s)"
echo
code=0
bash tests/boot/boot-test.sh --demo --rpm "$rpm" || code=$?
case $code in
    0) echo "Demo finished in $SECONDS s." ;;
    77) echo "demo: this machine refuses the booted host (see above);" \
        "scripts/demo.sh --quick runs without booting" >&2 ;;
    *) echo "demo: failed (exit status $code)" >&2 ;;
esac
exit "$code"
