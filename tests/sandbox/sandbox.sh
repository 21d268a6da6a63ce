#!/usr/bin/env bash
# Runs COMMAND as root of a throwaway RPM host with the real rpm and dnf. The host is a
# copy-on-write overlay of / whose upper layer lives in memory, mounted in a private mount
# namespace and entered with chroot, inside PID and network namespaces of its own: nothing
# written inside reaches the machine, nothing started inside outlives COMMAND, and nothing
# inside reaches the network.
#
# Usage: sandbox.sh [--lower ROOT] WORKDIR [COMMAND [ARG...]]
#   WORKDIR was filled by build-repos.sh; it is seen read-only inside as /sandbox.
#   COMMAND is an interactive bash when none is given.
#   ROOT, the lower layer of the overlay instead of /: another system's root, such as the dnf 5
#   host of dnf5-root.sh, unpacked.
# Or:    sandbox.sh --probe
#   only answers whether this machine lets the sandbox run (exit status 0 or 77).
#
# Inside, COMMAND starts in /root with a clean environment and finds on PATH first
# /opt/sandbox-tools, which holds
#   systemctl, docker   stand-ins (tests/cli/stand-in-tool.sh): they record the call and succeed;
#   dnf, rpm            recorders (tests/support/record-call.sh): they record the call, then
#                       run /usr/bin/dnf or /usr/bin/rpm. Where the host's dnf is dnf5, the
#                       recorder is dnf5 and dnf links to it, as on the host.
# Every call of these four lands, in order, in /opt/sandbox-tools/calls.log as one line
# "name<US>arg<US>arg...". rpm keeps its database in /var/lib/rpm, which holds the packages
# of WORKDIR/preinstalled; dnf sees the repositories sandbox-base and sandbox-testing
# (enabled) and sandbox-extras (disabled) in /etc/yum.repos.d/sandbox.repo.
#
# Exits with COMMAND's status, or with 77 after saying why when the machine refuses the
# namespaces or the mounts.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
stand_in_tool=$here/../cli/stand-in-tool.sh
recorder=$here/../support/record-call.sh
tools_dir=/opt/sandbox-tools
inside_path=$tools_dir:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# shellcheck source=rpm-host.sh
. "$here/rpm-host.sh"

refuse() {
    echo "sandbox: this machine refuses the sandbox: $*" >&2
    exit 77
}

# Answers whether this machine lets us make the namespaces and the overlay, before anything
# else runs, so that a refusal is told apart from a failing COMMAND.
probe_namespaces() {
    local mountpoint=$1 output
    [ "$(id -u)" -eq 0 ] || refuse "it must run as root"
    command -v unshare >/dev/null || refuse "unshare is missing (util-linux)"
    # shellcheck disable=SC2016 # the inner sh expands $1 itself
    if ! output=$(unshare --mount --pid --net --fork --kill-child --propagation private \
        sh -c 'mount -t tmpfs sandbox-probe "$1" && mkdir "$1/upper" "$1/work" "$1/root" &&
               mount -t overlay sandbox-probe \
                   -o "lowerdir=/,upperdir=$1/upper,workdir=$1/work" "$1/root"' \
        sh "$mountpoint" 2>&1); then
        refuse "no private mount, PID and network namespaces with a tmpfs and an overlay of /" \
            "($(printf '%s' "$output" | tr -s '[:space:]' ' '))"
    fi
}

# mount_root MOUNTPOINT: mounts the overlay at MOUNTPOINT/root, and the kernel file systems in it.
mount_root() {
    local mnt=$1 root=$1/root node
    must_mount -t tmpfs -o mode=0755 hostprep-sandbox "$mnt"
    mkdir "$mnt/upper" "$mnt/work" "$root"
    must_mount -t overlay hostprep-sandbox \
        -o "lowerdir=$lower,upperdir=$mnt/upper,workdir=$mnt/work" "$root"
    # The overlay holds the root file system only, not the ones mounted below it.
    if [ ! -x "$root/usr/bin/dnf" ] || [ ! -x "$root/usr/bin/rpm" ]; then
        refuse "rpm and dnf are not on the root file system (is /usr a mount of its own?)"
    fi
    must_mount -t proc proc "$root/proc"
    # The kernel's settings stay out of reach: /proc/sys is the machine's own.
    must_mount --bind "$root/proc/sys" "$root/proc/sys"
    must_mount -o remount,bind,ro "$root/proc/sys"
    must_mount -t tmpfs -o mode=0755 dev "$root/dev"
    for node in null zero full random urandom tty; do
        touch "$root/dev/$node"
        must_mount --bind "/dev/$node" "$root/dev/$node"
    done
    # The terminals, for an interactive COMMAND.
    mkdir "$root/dev/pts"
    must_mount --bind /dev/pts "$root/dev/pts"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    must_mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    must_mount -t tmpfs -o mode=0755 run "$root/run"
    mkdir -p "$root/sandbox"
    must_mount --bind "$work" "$root/sandbox"
    must_mount -o remount,bind,ro "$root/sandbox"
}

must_mount() {
    mount "$@" || refuse "mount $* failed"
}

# configure_host ROOT: writes the rpm, dnf and tool configuration of the new host.
configure_host() {
    local root=$1
    configure_rpm_host "$root"
    mkdir -p "$root$tools_dir"
    cp "$stand_in_tool" "$root$tools_dir/systemctl"
    cp "$stand_in_tool" "$root$tools_dir/docker"
    if [ "$(readlink "$root/usr/bin/dnf")" = dnf5 ]; then
        cp "$recorder" "$root$tools_dir/dnf5"
        ln -s dnf5 "$root$tools_dir/dnf"
    else
        cp "$recorder" "$root$tools_dir/dnf"
    fi
    cp "$recorder" "$root$tools_dir/rpm"
    chmod 755 "$root$tools_dir"/*
}

# The second half, run as PID 1 of the new namespaces.
run_inside() {
    local mnt=$1 root=$1/root; shift
    mount_root "$mnt"
    configure_host "$root"
    # Commands in the new root start in /root with a clean environment.
    local in_root=(chroot "$root" /usr/bin/env -i HOME=/root PATH="$inside_path" LANG=C.UTF-8
        TERM="${TERM:-dumb}" sh -c 'cd /root && exec "$@"' sh)
    # The set-up reads nothing from standard input, which stays COMMAND's.
    "${in_root[@]}" /usr/bin/rpm --initdb </dev/null
    # Installed with dnf, so that its history knows them; the release version is given
    # because the package that provides it is among them.
    local packages=("$work"/preinstalled/*.rpm) output
    if ! output=$("${in_root[@]}" /usr/bin/dnf -y --releasever=1 --disablerepo="*" install \
        "${packages[@]/#"$work"//sandbox}" 2>&1 </dev/null); then
        echo "sandbox: preinstalling the packages failed:" >&2
        echo "$output" >&2
        exit 1
    fi
    # exec keeps COMMAND as PID 1: when it ends, the kernel ends everything it left behind.
    exec "${in_root[@]}" "$@"
}

lower=/
if [ "${1:-}" = --inside ]; then
    work=$2 lower=$3; shift 3
    run_inside "$work/.sandbox-mount" "$@"
fi

if [ "${1:-}" = --probe ]; then
    probe_dir=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-probe.XXXXXX")
    trap 'rmdir "$probe_dir"' EXIT
    probe_namespaces "$probe_dir"
    exit 0
fi

if [ "${1:-}" = --lower ]; then
    lower=$(cd "${2:?--lower needs a folder}" && pwd); shift 2
fi
[ $# -ge 1 ] || { echo "usage: sandbox.sh --probe | [--lower ROOT] WORKDIR [COMMAND [ARG...]]" >&2; exit 2; }
work=$(cd "$1" && pwd); shift
[ $# -ge 1 ] || set -- bash
if [ ! -d "$work/preinstalled" ] || [ ! -d "$work/repos" ]; then
    echo "sandbox: $work was not filled by build-repos.sh" >&2
    exit 2
fi
mkdir -p "$work/.sandbox-mount"
probe_namespaces "$work/.sandbox-mount"
exec unshare --mount --pid --net --fork --kill-child --propagation private \
    "$BASH" "$0" --inside "$work" "$lower" "$@"
