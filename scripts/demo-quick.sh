#!/usr/bin/env bash
# The quick demo (scripts/demo.sh --quick), in a few seconds and without booting anything:
# hostprep brings a throwaway RPM host with the real rpm and dnf to the state of
# examples/hostprep.yaml, then runs the same command again, which does nothing. systemctl and
# docker are stand-ins there, and nothing reboots. Installs the Debian packages that are
# missing, builds hostprep with the dev preset into build/dev, and runs it in the sandbox of
# tests/sandbox/sandbox.sh: nothing written there reaches this machine. Needs root and a kernel
# that grants mount, PID and network namespaces.
# Usage: scripts/demo-quick.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! bash tests/sandbox/sandbox.sh --probe; then
    echo "demo: the demo needs root and a kernel that grants mount, PID and network namespaces" >&2
    exit 1
fi

echo "Installing what is missing and building hostprep (dev preset, build/dev)..."
bash scripts/install-deps.sh
if ! output=$({ cmake --preset dev && cmake --build build/dev -j2 --target hostprep; } 2>&1); then
    echo "$output" >&2
    echo "demo: building hostprep failed" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "Building the sandbox's packages and repositories in $work..."
bash tests/sandbox/build-repos.sh "$work"
cp build/dev/hostprep examples/hostprep.yaml "$work/"

code=0
bash tests/sandbox/sandbox.sh "$work" bash -s <<'INSIDE' || code=$?
set -euo pipefail
exec 2>&1  # hostprep logs on standard error: one stream keeps the transcript in order
calls=/opt/sandbox-tools/calls.log
cp /sandbox/hostprep /usr/local/bin/hostprep
cp /sandbox/hostprep.yaml /root/hostprep.yaml

# The demo's own look-ups go to the real tools directly, so that calls.log holds hostprep's only.
packages() { echo '$ rpm -qa | sort'; /usr/bin/rpm -qa | sort; }
repositories() { echo '$ dnf repolist --all'; /usr/bin/dnf -q repolist --all; }
# run_hostprep: runs the demo's command and shows the host tools that it called.
run_hostprep() {
    : >"$calls"
    echo '$ hostprep --all'
    hostprep --all
    echo "# The host tools that hostprep called, as the sandbox recorded them:"
    if [ -s "$calls" ]; then tr '\037' ' ' <"$calls"; else echo "(none)"; fi
}

echo
echo "# A throwaway RPM host: the real rpm and dnf, a fresh rpm database, local repositories."
echo "# systemctl and docker are stand-ins that only record their calls."
echo '$ cat hostprep.yaml'
grep -v '^#' hostprep.yaml
echo
packages
repositories
echo
echo "# First run: enable and disable repositories, update, swap, install, remove, units, images."
run_hostprep
echo
packages
repositories
echo '$ cat hostprep-status.yaml'
cat hostprep-status.yaml
/usr/bin/rpm -qa | sort >/tmp/packages-after-first-run
cp hostprep-status.yaml /tmp/status-after-first-run
echo
echo "# Second run of the same command: every task is recorded, so nothing runs twice."
run_hostprep
if /usr/bin/rpm -qa | sort | cmp -s - /tmp/packages-after-first-run &&
    cmp -s hostprep-status.yaml /tmp/status-after-first-run; then
    echo "# The installed packages and the status file are unchanged."
else
    echo "# The second run changed the host!"
    exit 1
fi
INSIDE
[ "$code" -eq 0 ] || { echo "demo: failed (exit status $code)" >&2; exit "$code"; }
echo
echo "Demo finished in $SECONDS s; the sandbox and everything written in it are gone."
