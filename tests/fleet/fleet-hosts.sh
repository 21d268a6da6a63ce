# The booted hosts of the fleet test. Source it after setting $work; it defines functions only
# (and runs the preparation of one root when called as a script with --prepare).
#
# A host is an overlay of / whose upper and work folders live on disk under
# $work/hosts/NAME, mounted only inside private mount namespaces. It boots the machine's own
# systemd with systemd-nspawn inside the fleet's network namespace; a supervisor loop boots it
# again whenever it asks for a reboot (nspawn exits 133) and stops when it powers off or when
# told. Its rpm database holds the sandbox's preinstalled packages, and dnf sees the sandbox's
# repositories at file:///sandbox/repos (tests/sandbox/build-repos.sh).

fleet_run_id=hf$$
fleet_cgroup=hostprep-fleet-$$
fleet_net_pid=
fleet_refusal=
fleet_leftovers=
declare -A fleet_supervisor=()

# fleet_probe: whether this machine lets us boot hosts; else sets fleet_refusal and fails.
fleet_probe() {
    if [ "$(id -u)" -ne 0 ]; then fleet_refusal="it must run as root"; return 1; fi
    if [ ! -w /sys/fs/cgroup/unified ] || [ ! -w /sys/fs/cgroup/systemd ]; then
        fleet_refusal="no writable hybrid cgroup tree at /sys/fs/cgroup/{unified,systemd}"
        return 1
    fi
    local output
    if ! output=$(unshare --mount --net --propagation private true 2>&1); then
        fleet_refusal="no private mount and network namespaces ($output)"
        return 1
    fi
}

# fleet_start_network: the private network namespace that every host and Ansible share, held
# by a process of its own, with only the loopback device, up.
fleet_start_network() {
    unshare --net sh -c 'ip link set lo up && exec sleep infinity' </dev/null &
    fleet_net_pid=$!
    local tries
    for tries in $(seq 50); do
        fleet_in_network ip -o link show lo 2>/dev/null | grep -q 'UP' && return 0
        sleep 0.1
    done
    echo "fleet: the network namespace did not come up" >&2
    return 1
}

# fleet_in_network COMMAND...: runs COMMAND in the fleet's network namespace.
fleet_in_network() {
    nsenter --net="/proc/$fleet_net_pid/ns/net" "$@"
}

# fleet_host_dir NAME: where the host's upper folder, boot log and supervisor state live.
fleet_host_dir() {
    printf '%s/hosts/%s' "$work" "$1"
}

# fleet_make_host NAME SANDBOX RPM HOOK: makes the host's root: its own machine id, the
# machine's units that have no business in it masked, an rpm database with the sandbox's
# preinstalled packages and a package that provides the base system the RPM requires. Then
# HOOK NAME UPPER adds files to its upper folder.
fleet_make_host() {
    local name=$1 sandbox=$2 rpm=$3 hook=$4 dir
    dir=$(fleet_host_dir "$name")
    mkdir -p "$dir/upper" "$dir/work" "$dir/root"
    unshare --mount --propagation private \
        bash "${BASH_SOURCE[0]}" --prepare "$dir" "$sandbox" "$rpm" >"$dir/prepare.log" 2>&1 ||
        { echo "fleet: preparing $name failed:" >&2; cat "$dir/prepare.log" >&2; return 1; }
    "$hook" "$name" "$dir/upper"
}

# fleet_mount_root DIR: mounts the host's overlay at DIR/root (in the caller's mount namespace).
fleet_mount_root() {
    mount -n -t overlay "hostprep-fleet" \
        -o "lowerdir=/,upperdir=$1/upper,workdir=$1/work" "$1/root"
}

# The units of the machine that have no business in a host.
fleet_masked_units=(postgresql.service docker-registry.service podman.service podman.socket
    podman-restart.service podman-auto-update.service podman-auto-update.timer
    apt-daily.timer apt-daily-upgrade.timer man-db.timer dpkg-db-backup.timer
    e2scrub_all.timer fstrim.timer ssh.socket)

# fleet_prepare_root DIR SANDBOX RPM: the part of fleet_make_host that needs the merged root,
# run in a private mount namespace.
fleet_prepare_root() {
    local dir=$1 sandbox=$2 rpm=$3 root=$1/root unit
    fleet_empty_root_home "$dir/upper"
    fleet_mount_root "$dir"
    systemd-id128 new >"$root/etc/machine-id"
    for unit in "${fleet_masked_units[@]}"; do ln -sf /dev/null "$root/etc/systemd/system/$unit"; done
    # shellcheck source=../sandbox/rpm-host.sh
    . "$(dirname "${BASH_SOURCE[0]}")/../sandbox/rpm-host.sh"
    configure_rpm_host "$root"
    fleet_write_base_system_spec "$rpm" >"$dir/base-system.spec"
    rpmbuild --quiet -bb --nodeps --define "_topdir $dir/rpmbuild" --define "_dbpath $dir/rpmbuild/db" \
        "$dir/base-system.spec" >/dev/null
    mkdir -p "$root/var/tmp/fleet"
    cp "$sandbox"/preinstalled/*.rpm "$dir"/rpmbuild/RPMS/noarch/*.rpm "$root/var/tmp/fleet/"
    rm -rf "$dir/rpmbuild"
    mount -n -t proc proc "$root/proc"
    mount -n --rbind /dev "$root/dev"
    chroot "$root" /usr/bin/rpm --initdb
    local packages=("$root"/var/tmp/fleet/*.rpm)
    chroot "$root" /usr/bin/dnf -y -q --releasever=1 --disablerepo='*' install "${packages[@]#"$root"}"
    rm -rf "$root/var/tmp/fleet"
}

# fleet_empty_root_home UPPER: gives root a home of its own with the distribution's default
# files, so that nothing of the machine's root (its shell set-up, its keys) reaches the host:
# an opaque folder in the upper folder hides the lower one.
fleet_empty_root_home() {
    mkdir -p -m 700 "$1/root"
    python3 -c 'import os, sys; os.setxattr(sys.argv[1], "trusted.overlay.opaque", b"y")' "$1/root"
    cp /etc/skel/.bashrc /etc/skel/.profile "$1/root/"
}

# fleet_write_base_system_spec RPM: prints the recipe of a package that stands for the host's
# base system: it provides what RPM requires (the libraries it links, the shell), which are
# present in the host, since the host is an overlay of this machine, but not in its rpm database.
fleet_write_base_system_spec() {
    printf 'Name: sandbox-base-system\nVersion: 1\nRelease: 1\nSummary: The base system\n'
    printf 'License: MIT\nBuildArch: noarch\n'
    rpm -qp --requires "$1" | grep -v -e '^rpmlib(' -e '^config(' | sort -u | sed 's/^/Provides: /'
    printf '%%description\nThe libraries and tools of the host, which rpm does not know.\n%%files\n'
}

# fleet_boot_host NAME: starts the host's supervisor: it boots the host and boots it again each
# time it reboots, until it powers off or fleet_stop_hosts tells it to stop.
fleet_boot_host() {
    local name=$1 dir
    dir=$(fleet_host_dir "$name")
    fleet_supervise "$name" "$dir" </dev/null &
    fleet_supervisor[$name]=$!
}

# fleet_supervise NAME DIR: the supervisor loop, in a cgroup of its own below the run's, so that
# nspawn's payload and supervisor cgroups land there.
fleet_supervise() {
    local name=$1 dir=$2 boot=0 code hierarchy
    for hierarchy in systemd unified; do
        mkdir -p "/sys/fs/cgroup/$hierarchy/$fleet_cgroup/$name"
        echo "$BASHPID" >"/sys/fs/cgroup/$hierarchy/$fleet_cgroup/$name/cgroup.procs"
    done
    while [ ! -e "$dir/stop" ]; do
        boot=$((boot + 1))
        echo "boot $boot" >>"$dir/boots"
        code=0
        unshare --mount --propagation private bash -c '
            mount -n -t overlay hostprep-fleet -o "lowerdir=/,upperdir=$1/upper,workdir=$1/work" "$1/root" &&
            exec systemd-nspawn -D "$1/root" --boot --register=no --keep-unit --machine="$2" \
                --network-namespace-path="/proc/$3/ns/net" --bind-ro="$4:/sandbox" \
                --console=passive' \
            sh "$dir" "$fleet_run_id-$name" "$fleet_net_pid" "$work/sandbox" \
            >>"$dir/console.log" 2>&1 || code=$?
        echo "boot $boot ended $code" >>"$dir/boots"
        [ "$code" -eq 133 ] || break
    done
}

# fleet_wait_for_port NAME PORT: waits until something listens on PORT of 127.0.0.1 in the
# fleet's network, for up to a minute, while the host's supervisor lives.
fleet_wait_for_port() {
    local name=$1 port=$2 tries
    for tries in $(seq 600); do
        # shellcheck disable=SC2016
        fleet_in_network bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' sh "$port" 2>/dev/null && return 0
        kill -0 "${fleet_supervisor[$name]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "fleet: $name: nothing listens on port $port; its console:" >&2
    tail -n 30 "$(fleet_host_dir "$name")/console.log" >&2
    return 1
}

# fleet_host_root_file NAME PATH: prints the file PATH of the host's root, if it wrote one.
fleet_host_root_file() {
    cat "$(fleet_host_dir "$1")/upper$2" 2>/dev/null || true
}

# fleet_host_boots NAME: how many times the host was booted.
fleet_host_boots() {
    grep -c '^boot [0-9]*$' "$(fleet_host_dir "$1")/boots" 2>/dev/null || echo 0
}

# fleet_container_init NAME: the PID of the host's init (the systemd child of its nspawn).
fleet_container_init() {
    local nspawn
    nspawn=$(pgrep -x -f "systemd-nspawn .* --machine=$fleet_run_id-$1 .*") || return 1
    pgrep -P "$nspawn" -x systemd
}

# fleet_stop_hosts: powers every host off (SIGRTMIN+4 to its init) and waits for its supervisor;
# what still runs in its cgroup a minute later is killed.
fleet_stop_hosts() {
    local name init tries
    for name in "${!fleet_supervisor[@]}"; do
        touch "$(fleet_host_dir "$name")/stop"
        if init=$(fleet_container_init "$name"); then kill -s RTMIN+4 "$init"; fi
    done
    for name in "${!fleet_supervisor[@]}"; do
        for tries in $(seq 600); do
            kill -0 "${fleet_supervisor[$name]}" 2>/dev/null || break
            sleep 0.1
        done
        if [ -n "$(fleet_cgroup_processes "$name")" ]; then
            echo "fleet: $name did not power off; killing it" >&2
            fleet_cgroup_processes "$name" | xargs -r kill -9 2>/dev/null || true
        fi
        wait "${fleet_supervisor[$name]}" 2>/dev/null || true
        unset "fleet_supervisor[$name]"
    done
}

# fleet_cgroup_processes NAME: the PIDs in the host's cgroups.
fleet_cgroup_processes() {
    local hierarchy
    for hierarchy in systemd unified; do
        [ -d "/sys/fs/cgroup/$hierarchy/$fleet_cgroup/$1" ] &&
            find "/sys/fs/cgroup/$hierarchy/$fleet_cgroup/$1" -name cgroup.procs -exec cat {} +
    done | sort -u
}

# fleet_cleanup: stops what still runs, removes the cgroups, the network namespace's holder and
# what nspawn leaves in /run. Safe to call twice.
fleet_cleanup() {
    [ ${#fleet_supervisor[@]} -eq 0 ] || fleet_stop_hosts
    if [ -n "$fleet_net_pid" ]; then
        kill "$fleet_net_pid" 2>/dev/null || true
        wait "$fleet_net_pid" 2>/dev/null || true
        fleet_net_pid=
    fi
    local hierarchy
    for hierarchy in systemd unified; do
        [ -d "/sys/fs/cgroup/$hierarchy/$fleet_cgroup" ] &&
            find "/sys/fs/cgroup/$hierarchy/$fleet_cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    local name
    for name in /run/systemd/nspawn/propagate/"$fleet_run_id"-*; do
        [ -e "$name" ] && rm -rf "$name"
    done
    rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn 2>/dev/null || true
    return 0
}

# fleet_check_leftovers: fails, naming them in fleet_leftovers, when a process, cgroup or mount
# of the run is still there.
fleet_check_leftovers() {
    fleet_leftovers=
    local hierarchy
    for hierarchy in systemd unified; do
        [ -d "/sys/fs/cgroup/$hierarchy/$fleet_cgroup" ] &&
            fleet_leftovers+="cgroup $hierarchy/$fleet_cgroup; "
    done
    grep -q "$work" /proc/self/mountinfo && fleet_leftovers+="mounts under $work; "
    pgrep -f "$fleet_run_id-" >/dev/null && fleet_leftovers+="processes of $fleet_run_id; "
    ls -d /run/systemd/nspawn/propagate/"$fleet_run_id"-* >/dev/null 2>&1 &&
        fleet_leftovers+="/run/systemd/nspawn/propagate/$fleet_run_id-*; "
    [ -z "$fleet_leftovers" ]
}

if [ "${1:-}" = --prepare ]; then
    set -euo pipefail
    shift
    fleet_prepare_root "$@"
fi
