# shellcheck shell=bash
# The booted-host library: RPM hosts that boot their own systemd under systemd-nspawn, reboot
# for real and keep their state across boots. Source it from a bash script that runs as root
# under `set -euo pipefail`; it defines functions and a few variables only.
#
# A host is an overlay of the machine's / whose upper layer lives on disk in the session folder,
# so the same upper booted again is the same host after a reboot. Every mount lives in the
# script's private mount namespace (boot_enter_private_mounts), every process the session starts
# is recorded and ended by its id, every boot runs in a cgroup of the session's own, and
# boot_session_end removes them all. The harness never keeps a process inside a running host:
# it reads the host's files and journal from its root, and powers a host off with a signal.
#
# The order of use:
#   boot_enter_private_mounts "$@"     first line after sourcing: re-runs the script in a
#                                      private mount namespace
#   boot_require_machine               exits 77 with the reason where the machine refuses
#   boot_session_begin NAME LABEL      a new work folder (on disk) in work, and the EXIT trap
#                                      that ends the session; or, with a folder and a trap of
#                                      the caller's own: boot_session_start DIR;
#                                      trap boot_session_end EXIT
#   boot_use_dnf5_root CACHE_DIR       optional: hosts made from now on are dnf 5 hosts
#   boot_repos_build                   the sandbox's packages and repositories
#   boot_netns_new; netns=$BOOT_NETNS  or a network namespace of the caller's own
#   boot_registry_start "$netns"; boot_image_push "$netns" NAME:TAG
#   boot_host_new NAME                 a provisioned host root (or boot_host_copy FROM NAME,
#                                      a copy of a host that is down); then any of
#   boot_host_install NAME RPM...      boot_host_chroot NAME CMD...   boot_host_root NAME
#   boot_host_add_repo NAME ID DIR; boot_host_install_from_repo NAME ID PACKAGE...
#   boot_host_start NAME "$netns"      boots it in the background
#   boot_host_wait_ready NAME          the boot has settled (the probe's report is there)
#   boot_host_poweroff NAME; boot_host_wait NAME    nspawn's exit status in BOOT_EXIT_STATUS
#   boot_session_end; boot_leftovers_check

BOOT_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../sandbox/rpm-host.sh
. "$BOOT_LIB_DIR/../sandbox/rpm-host.sh"
# The checks (check, pass, fail, counted in CHECKS_PASSED and CHECKS_FAILED; CHECKS_QUIET_PASSES
# prints only the failures) and wait_until.
# shellcheck source=../support/checks.sh
. "$BOOT_LIB_DIR/../support/checks.sh"

# Names of this run: two runs on one machine never share a cgroup, a machine name or a folder.
BOOT_TAG=hostprep-$$
BOOT_CGROUP=$BOOT_TAG
# Seconds one boot may take before nspawn is stopped (a safety net; tests wait less).
BOOT_TIMEOUT=${BOOT_TIMEOUT:-600}
BOOT_SESSION=
BOOT_SESSION_LABEL=
BOOT_NETNS=
BOOT_EXIT_STATUS=
# Units the probe waits for and reports on, one per line in each host's /etc/boot-probe.units.
BOOT_PROBE_UNITS=(hostprep.service)
BOOT_INSIDE_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# The root that hosts are overlays of: the machine's /, or the dnf 5 root (boot_use_dnf5_root).
BOOT_LOWER=/
BOOT_DNF5=

# --- Messages -------------------------------------------------------------------------------

# boot_say TEXT...: one line of the account, with the time of day.
boot_say() {
    printf '[%(%H:%M:%S)T] %s\n' -1 "$*"
}

# boot_skip REASON...: ends the script as skipped (exit status 77), saying why.
boot_skip() {
    echo "booted host: this machine refuses the booted host: $*" >&2
    exit 77
}

# boot_fail REASON...: ends the script as failed (exit status 1), saying why.
boot_fail() {
    echo "booted host: $*" >&2
    exit 1
}

# boot_indent: copies the lines of standard input that are not empty to standard output,
# indented and without trailing blanks; "(none)" when there are none.
boot_indent() {
    local line any=
    while IFS= read -r line; do
        line=${line%"${line##*[![:space:]]}"}
        [ -n "$line" ] || continue
        any=1; printf '    %s\n' "$line"
    done
    [ -n "$any" ] || echo "    (none)"
}

# boot_rpm_of PATH: prints the hostprep binary RPM that PATH names: PATH itself, or the newest
# in the folder PATH (the debug packages' names go on with -debug). Says so and fails when
# there is none.
boot_rpm_of() {
    local rpm=$1
    if [ -d "$rpm" ]; then
        # shellcheck disable=SC2012 # ls -t sorts by time; the names are build-rpm.sh's, without blanks
        rpm=$(ls -t "$rpm"/hostprep-[0-9]*.rpm 2>/dev/null | head -1)
    fi
    [ -f "$rpm" ] || { echo "$(basename "$0"): no hostprep RPM at '$1'" >&2; return 1; }
    echo "$rpm"
}

# --- The machine ----------------------------------------------------------------------------

# boot_enter_private_mounts ARG...: re-runs the calling script, with ARG..., in a private
# mount namespace, so that no mount of the session ever shows in the machine's mount table
# and all of them go when the script ends, however it ends. Returns at once when already there.
boot_enter_private_mounts() {
    [ "${BOOT_PRIVATE_MOUNTS:-}" = "$$" ] && return 0
    [ "$(id -u)" -eq 0 ] || boot_skip "it must run as root"
    command -v unshare >/dev/null || boot_fail "unshare is missing (util-linux)"
    unshare --mount --propagation private true 2>/dev/null ||
        boot_skip "no private mount namespace (unshare --mount)"
    # unshare without --fork execs in place, so the script keeps its process id and its names.
    BOOT_PRIVATE_MOUNTS=$$ exec unshare --mount --propagation private "$BASH" "$0" "$@"
}

# boot_require_machine: fails when a tool is missing (scripts/install-deps.sh brings them all)
# and skips (77) when the machine refuses the overlay, cgroups or nspawn.
boot_require_machine() {
    local tool
    for tool in systemd-nspawn systemd-id128 journalctl nsenter unshare ip podman \
        docker-registry rpm rpmbuild dnf createrepo_c timeout curl; do
        command -v "$tool" >/dev/null ||
            boot_fail "$tool is missing; scripts/install-deps.sh installs it"
    done
    if [ ! -w /sys/fs/cgroup/systemd ] || [ ! -w /sys/fs/cgroup/unified ]; then
        boot_skip "no writable cgroup hierarchies name=systemd and unified in /sys/fs/cgroup" \
            "(the hybrid layout of a machine without systemd as PID 1, which this harness needs)"
    fi
    local probe output code=0
    probe=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-boot-probe.XXXXXX")
    output=$(boot_probe_nspawn "$probe" 2>&1) || code=$?
    rm -rf "$probe"
    [ "$code" -eq 0 ] || boot_skip "$output"
}

# boot_probe_nspawn DIR: runs /bin/true under nspawn (not booted) on a throwaway overlay of /.
boot_probe_nspawn() {
    local dir=$1 cgroup=$BOOT_CGROUP-probe
    mkdir "$dir/upper" "$dir/work" "$dir/root"
    mount -n -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" \
        "$dir/root" || { echo "no overlay of / with an upper on disk"; return 1; }
    local code=0
    (
        boot_cgroup_join "$cgroup"
        exec systemd-nspawn -q -D "$dir/root" --register=no --keep-unit --link-journal=no \
            --machine="$BOOT_TAG-probe" --private-network /bin/true
    ) >"$dir/nspawn.log" 2>&1 </dev/null || code=$?
    umount -n "$dir/root"
    boot_cgroup_remove "$cgroup"
    boot_run_leftovers_remove "$BOOT_TAG-probe"
    if [ "$code" -ne 0 ]; then
        echo "systemd-nspawn fails (exit status $code): $(tr -s '[:space:]' ' ' <"$dir/nspawn.log")"
        return 1
    fi
}

# boot_cgroup_join NAME: moves the calling (sub)shell into the cgroup NAME of the hierarchies
# name=systemd and unified, making it. nspawn puts its payload/ and supervisor/ cgroups
# below the one it starts in.
boot_cgroup_join() {
    local hierarchy
    for hierarchy in systemd unified; do
        mkdir -p "/sys/fs/cgroup/$hierarchy/$1"
        echo "$BASHPID" >"/sys/fs/cgroup/$hierarchy/$1/cgroup.procs"
    done
}

# boot_cgroup_remove NAME: removes the cgroup NAME and those below it from every hierarchy,
# after killing what is left in them (all of it started by this session).
boot_cgroup_remove() {
    local top
    for top in /sys/fs/cgroup/*/"$1"; do
        [ -d "$top" ] || continue
        wait_until 5 boot_cgroup_killed_empty "$top" || true
        find "$top" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
}

# boot_cgroup_killed_empty DIR: kills every process in the cgroup DIR and those below it;
# succeeds when there was none left to kill.
boot_cgroup_killed_empty() {
    local pid left=
    while IFS= read -r pid; do
        left=1; kill -KILL "$pid" 2>/dev/null || true
    done < <(find "$1" -name cgroup.procs -exec cat {} + 2>/dev/null)
    [ -z "$left" ]
}

# boot_run_leftovers_remove MACHINE: removes what nspawn leaves in /run for MACHINE, and the
# shared folders once they are empty (/run is not a tmpfs on this kind of machine).
boot_run_leftovers_remove() {
    rmdir "/run/systemd/nspawn/propagate/$1" 2>/dev/null || true
    rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn \
        2>/dev/null || true
}

# --- The session ----------------------------------------------------------------------------

# boot_session_start DIR: makes DIR the session's work folder (every file of the session lives
# there) and notes what the leftover check compares against. A hangup, an interrupt or a
# termination then ends the script through its EXIT trap (which should call boot_session_end).
boot_session_start() {
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    BOOT_SESSION=$(mkdir -p "$1" && cd "$1" && pwd)
    mkdir -p "$BOOT_SESSION/hosts" "$BOOT_SESSION/baseline"
    : >"$BOOT_SESSION/pids"
    boot_machine_snapshot >"$BOOT_SESSION/baseline/machine"
}

# boot_session_begin NAME LABEL: the start of a booted-host test: a new work folder
# TMPDIR/hostprep-NAME.XXXXXX, in the variable work, made the session's (boot_session_start),
# and the EXIT trap boot_session_finish, which says LABEL when it keeps the folder.
boot_session_begin() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-$1.XXXXXX")
    BOOT_SESSION_LABEL=$2
    boot_session_start "$work"
    trap boot_session_finish EXIT
}

# boot_session_finish: ends the session (boot_session_end). Removes the work folder when the
# script succeeded and BOOT_KEEP_WORK is empty; keeps it otherwise, and says so.
boot_session_finish() {
    local code=$?
    boot_session_end
    if [ "$code" -eq 0 ] && [ -z "${BOOT_KEEP_WORK:-}" ]; then
        rm -rf "$BOOT_SESSION"
    else
        echo "$BOOT_SESSION_LABEL: the work folder $BOOT_SESSION is kept for a look (remove it afterwards)" >&2
    fi
}

# boot_machine_snapshot: prints what of the machine a session must leave as it found it.
boot_machine_snapshot() {
    local dir
    # Not /run/systemd/nspawn: other runs may boot and end hosts meanwhile; the leftover check
    # looks there for this run's machines and roots only.
    for dir in /var/lib/containers /var/lib/machines /var/log/journal; do
        if [ -e "$dir" ]; then
            find "$dir" -printf '%p %y %s %T@\n' 2>/dev/null | sort
        else
            echo "$dir absent"
        fi
    done
}

# boot_session_end: stops every host still running, ends every process the session started,
# unmounts the host roots and removes the session's cgroups and /run leftovers. Keeps the work
# folder. Safe to call more than once.
boot_session_end() {
    [ -n "$BOOT_SESSION" ] && [ -d "$BOOT_SESSION/hosts" ] || return 0
    local host name pid
    for host in "$BOOT_SESSION"/hosts/*/; do
        [ -d "$host" ] || continue
        name=$(basename "$host")
        boot_host_is_running "$name" && boot_host_stop "$name"
        mountpoint -q "$host/root" && umount -n "$host/root"
        boot_run_leftovers_remove "$(boot_host_machine "$name")"
    done
    while read -r pid _; do
        kill -TERM "$pid" 2>/dev/null && boot_pid_wait_gone "$pid" 10 ||
            kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done < <(tac "$BOOT_SESSION/pids" 2>/dev/null)
    : >"$BOOT_SESSION/pids"
    boot_cgroup_remove "$BOOT_CGROUP"
    return 0
}

# boot_pid_remember PID LABEL: records a process the session started, for boot_session_end.
boot_pid_remember() {
    echo "$1 $2" >>"$BOOT_SESSION/pids"
}

# boot_pid_wait_gone PID SECONDS: waits until process PID is gone; fails after SECONDS.
boot_pid_wait_gone() { wait_until "$2" boot_pid_gone "$1"; }

# boot_pid_gone PID: whether process PID has ended. A child of ours stays a zombie until reaped.
boot_pid_gone() {
    [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# boot_leftovers_check: after boot_session_end, one verdict per kind of leftover: mounts,
# processes, cgroups, nspawn's /run folders, and the machine's container storage, machines
# folder and journal folder as the session found them.
boot_leftovers_check() {
    echo "Leftovers of this run outside its work folder $BOOT_SESSION:"
    check "no mount of the run in the machine's mount table" \
        boot_no_line_with "$BOOT_SESSION" /proc/1/mountinfo
    check "no mount of the run left in the run's own mount namespace" \
        boot_no_line_with "$BOOT_SESSION" /proc/self/mountinfo
    check "no process of the run is left (by command line or cgroup)" boot_no_process_left
    check "no cgroup $BOOT_CGROUP in any hierarchy of /sys/fs/cgroup" boot_no_cgroup_left
    check "nothing of the run's machines or roots in /run/systemd/nspawn" boot_no_run_leftovers
    check "/var/lib/containers, /var/lib/machines and /var/log/journal as before" \
        boot_machine_as_before
}

boot_no_line_with() { ! grep -qF "$1" "$2"; }
boot_no_cgroup_left() {
    ! compgen -G "/sys/fs/cgroup/*/$BOOT_CGROUP" >/dev/null &&
        ! compgen -G "/sys/fs/cgroup/*/$BOOT_CGROUP-*" >/dev/null
}
boot_no_run_leftovers() {
    local lock
    ! compgen -G "/run/systemd/nspawn/*/$BOOT_TAG-*" >/dev/null || return 1
    for lock in "$BOOT_SESSION"/hosts/*/nspawn.lock; do
        [ -e "$lock" ] || continue
        [ ! -e "/run/systemd/nspawn/locks/$(cat "$lock")" ] || return 1
    done
}
boot_machine_as_before() {
    boot_machine_snapshot | diff -u "$BOOT_SESSION/baseline/machine" - | head -20 >&2
    boot_machine_snapshot | cmp -s "$BOOT_SESSION/baseline/machine" -
}

# boot_no_process_left: no process but this shell names the session folder or the run's tag
# on its command line or lives in one of the run's cgroups. Reads /proc with built-ins only,
# so that the look-up itself shows up nowhere.
boot_no_process_left() {
    local proc pid arguments cgroup words found=
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
        arguments=
        { mapfile -d '' -t words <"$proc/cmdline"; } 2>/dev/null || continue
        arguments="${words[*]:-}"
        cgroup=$(<"$proc/cgroup") 2>/dev/null || cgroup=
        cgroup+=$'\n'
        if [[ $arguments == *"$BOOT_SESSION"* || $arguments == *"$BOOT_TAG-"* ||
              $cgroup == *"/$BOOT_CGROUP/"* || $cgroup == *"/$BOOT_CGROUP-"* ||
              $cgroup == *"/$BOOT_CGROUP"$'\n'* ]]; then
            echo "    left: $pid $arguments" >&2; found=1
        fi
    done
    [ -z "$found" ]
}

# --- Packages, network, registry and image ---------------------------------------------------

# boot_repos_build: builds the sandbox's packages and repositories into the session's sandbox/.
boot_repos_build() {
    mkdir -p "$BOOT_SESSION/sandbox"
    bash "$BOOT_LIB_DIR/../sandbox/build-repos.sh" "$BOOT_SESSION/sandbox"
}

# boot_netns_new: makes a network namespace with only lo, up, held by a process of the session;
# sets BOOT_NETNS to its path (/proc/PID/ns/net).
boot_netns_new() {
    unshare --net sh -c 'ip link set lo up && exec sleep infinity' </dev/null >/dev/null 2>&1 &
    local pid=$!
    boot_pid_remember "$pid" netns
    wait_until 5 boot_netns_is_up "/proc/$pid/ns/net" ||
        boot_fail "the network namespace did not come up"
    # shellcheck disable=SC2034 # read by the scripts that source this library
    BOOT_NETNS=/proc/$pid/ns/net
}

# boot_netns_is_up NETNS: whether NETNS is a namespace of its own whose lo is up.
boot_netns_is_up() {
    [ "$(readlink "$1")" != "$(readlink /proc/self/ns/net)" ] &&
        nsenter --net="$1" ip -o link show lo 2>/dev/null | grep -q ',UP'
}

# boot_registry_start NETNS: serves a local registry (Debian docker-registry) on 127.0.0.1:5000
# in the network namespace NETNS, keeping its data in the session's registry/.
boot_registry_start() {
    local netns=$1 dir=$BOOT_SESSION/registry
    mkdir -p "$dir/data"
    cat >"$dir/config.yml" <<EOF
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $dir/data
http:
  addr: 127.0.0.1:5000
EOF
    nsenter --net="$netns" docker-registry serve "$dir/config.yml" </dev/null >"$dir/log" 2>&1 &
    boot_pid_remember $! registry
    wait_until 10 boot_answers "$netns" http://127.0.0.1:5000/v2/ && return 0
    cat "$dir/log" >&2
    boot_fail "the registry did not answer on 127.0.0.1:5000"
}

# boot_answers NETNS URL: whether URL answers with success in the network namespace NETNS.
boot_answers() {
    nsenter --net="$1" curl -fsS -o /dev/null "$2" 2>/dev/null
}

# boot_http_serve NETNS DIR PORT LOG PATH: serves DIR over HTTP on 127.0.0.1:PORT in the network
# namespace NETNS, with the server's log in LOG; returns once the file PATH below DIR is served.
boot_http_serve() {
    local netns=$1 dir=$2 port=$3 log=$4 path=$5
    nsenter --net="$netns" python3 -m http.server --bind 127.0.0.1 --directory "$dir" "$port" \
        </dev/null >"$log" 2>&1 &
    boot_pid_remember $! http-server
    wait_until 10 boot_answers "$netns" "http://127.0.0.1:$port/$path" && return 0
    cat "$log" >&2
    boot_fail "the HTTP server of $dir did not answer on 127.0.0.1:$port"
}

# boot_image_push NETNS NAME:TAG: makes a tiny image on the spot, without network (a tar of two
# files), and pushes it to the registry of NETNS as 127.0.0.1:5000/NAME:TAG. podman runs in a
# throwaway chroot, so the machine's container storage is never written.
boot_image_push() {
    local netns=$1 image=127.0.0.1:5000/$2 dir=$BOOT_SESSION/image
    mkdir -p "$dir/rootfs/etc"
    echo "$2, made by the booted-host harness" >"$dir/rootfs/etc/image-release"
    echo "$2" >"$dir/rootfs/etc/hostname"
    tar -C "$dir/rootfs" -cf "$dir/image.tar" .
    # shellcheck disable=SC2016 # a script of its own, expanded by the shell that runs it
    boot_throwaway_chroot / "$netns" /bin/sh -c '
        podman import --quiet "$1" "$2" >/dev/null &&
        podman push --quiet --tls-verify=false "$2"' sh "$dir/image.tar" "$image"
}

# boot_throwaway_chroot LOWER NETNS COMMAND...: runs COMMAND chrooted in an overlay of LOWER
# whose upper layer is in memory, with /proc, /sys, /dev, /tmp and /run, in private mount and
# PID namespaces, in the network namespace NETNS (or, when empty, one without network): nothing
# it writes reaches LOWER, nothing it starts outlives it. LOWER's /tmp stays visible. The
# container tools in there store images with the vfs driver and know the registry on
# 127.0.0.1:5000.
boot_throwaway_chroot() {
    local lower=$1 netns=$2 network=(unshare --net); shift 2
    [ -z "$netns" ] || network=(nsenter --net="$netns")
    # shellcheck disable=SC2016 # a script of its own, expanded by the shell that runs it
    "${network[@]}" unshare --mount --pid --fork --kill-child --propagation private bash -c '
        set -e
        lower=$1; shift
        mnt=$(mktemp -d); mount -n -t tmpfs throwaway "$mnt"
        mkdir "$mnt/upper" "$mnt/work" "$mnt/root"; root=$mnt/root
        mount -n -t overlay throwaway -o "lowerdir=$lower,upperdir=$mnt/upper,workdir=$mnt/work" "$root"
        mount -n -t proc proc "$root/proc"
        mount -n --rbind /sys "$root/sys"
        mount -n --rbind /dev "$root/dev"
        mount -n -t tmpfs run "$root/run"
        '"$(declare -f boot_containers_configure)"'
        boot_containers_configure "$root"
        printf "[engine]\nevents_logger = \"file\"\ncgroup_manager = \"cgroupfs\"\n" \
            >"$root/etc/containers/containers.conf"
        chroot "$root" /usr/bin/env -i HOME=/root PATH='"$BOOT_INSIDE_PATH"' LANG=C.UTF-8 "$@"
    ' bash "$lower" "$@"
}

# boot_containers_configure ROOT: the container tools of the root ROOT store images with the
# vfs driver (an overlay on the host's overlay is refused) and pull short names from the local
# registry on 127.0.0.1:5000, over plain HTTP. `docker` is podman-docker's: the Docker CLI that
# this kind of machine has in /usr/local/bin is hidden.
boot_containers_configure() {
    local root=$1
    mkdir -p "$root/etc/containers/registries.conf.d"
    printf '[storage]\ndriver = "vfs"\nrunroot = "/run/containers/storage"\ngraphroot = "/var/lib/containers/storage"\n' \
        >"$root/etc/containers/storage.conf"
    printf 'unqualified-search-registries = ["127.0.0.1:5000"]\n\n[[registry]]\nlocation = "127.0.0.1:5000"\ninsecure = true\n' \
        >"$root/etc/containers/registries.conf.d/50-sandbox-registry.conf"
    touch "$root/etc/containers/nodocker"
    rm -f "$root/usr/local/bin/docker"
}

# --- Hosts ------------------------------------------------------------------------------------

# boot_host_dir NAME / boot_host_root NAME / boot_host_machine NAME: the host's folder in the
# session, its root (mounted for the whole session: write files there to add them to the host
# before a boot), and its machine name (also its host name unless nspawn is told otherwise).
boot_host_dir() { echo "$BOOT_SESSION/hosts/$1"; }
boot_host_root() { echo "$BOOT_SESSION/hosts/$1/root"; }
boot_host_machine() { echo "$BOOT_TAG-$1"; }

# boot_host_new NAME: makes the provisioned root of a new host: its own machine id, the
# machine's own services masked, the sandbox's rpm database with the preinstalled packages,
# the repositories in /sandbox/repos, container tools that use the local registry, and the
# probe that reports how each boot went. Needs boot_repos_build.
boot_host_new() {
    local name=$1 dir root
    dir=$(boot_host_dir "$name"); root=$dir/root
    [ ! -e "$dir" ] || boot_fail "host $name exists already"
    mkdir -p "$dir/upper" "$dir/work" "$root"
    echo 0 >"$dir/boots"
    mount -n -t overlay overlay -o "lowerdir=$BOOT_LOWER,upperdir=$dir/upper,workdir=$dir/work" "$root"
    # Without an id of its own, journald refuses to link the host's journal.
    systemd-id128 new >"$root/etc/machine-id"
    boot_host_mask_machine_units "$root"
    boot_containers_configure "$root"
    configure_rpm_host "$root"
    mkdir -p "$root/sandbox"
    cp -r "$BOOT_SESSION/sandbox/repos" "$BOOT_SESSION/sandbox/preinstalled" "$root/sandbox/"
    boot_host_chroot "$name" rpm --initdb
    # Installed with dnf, so that its history knows them; the release version is given
    # because the package that provides it is among them.
    local packages=("$root"/sandbox/preinstalled/*.rpm) output
    output=$(boot_host_chroot "$name" dnf -q -y --releasever=1 --disablerepo='*' install \
        "${packages[@]#"$root"}" 2>&1) || { echo "$output" >&2; boot_fail "host $name: preinstalling failed"; }
    boot_host_probe_install "$root"
}

# boot_host_copy FROM NAME: makes host NAME from host FROM, which is down, as a machine made
# from an image of it would be: a copy of FROM's upper layer (all that FROM has of its own),
# mounted as a root of its own. It has FROM's machine id until the caller writes another.
boot_host_copy() {
    local from=$1 name=$2 dir
    boot_host_is_running "$from" && boot_fail "boot_host_copy: host $from is running"
    dir=$(boot_host_dir "$name")
    [ ! -e "$dir" ] || boot_fail "host $name exists already"
    mkdir -p "$dir/work" "$dir/root"
    echo 0 >"$dir/boots"
    # -a keeps owners, modes, links, the overlay's whiteouts and its extended attributes.
    cp -a "$(boot_host_dir "$from")/upper" "$dir/upper"
    mount -n -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
}

# boot_host_mask_machine_units ROOT: masks in ROOT the services, sockets and timers that this
# machine (or the dnf 5 root) enables for itself (a database, the registry, podman's own, apt's
# and man-db's timers, sshd): they have no business in a host and would fail or slow its boot.
# Mount units and targets stay. boot_host_unmask brings one back.
boot_host_mask_machine_units() {
    local root=$1 link unit
    for link in "${BOOT_LOWER%/}"/etc/systemd/system/*.wants/* "${BOOT_LOWER%/}"/etc/systemd/system/sshd.service; do
        unit=$(basename "$link")
        case $unit in
            *.service | *.socket | *.timer | *.path) ;;
            *) continue ;;
        esac
        case $unit in getty@*) continue ;; esac
        ln -sfn /dev/null "$root/etc/systemd/system/$unit"
    done
    ln -sfn /dev/null "$root/etc/systemd/system/ssh.service"
}

# boot_host_unmask NAME UNIT...: undoes the mask of each UNIT in the host (sshd, for instance).
boot_host_unmask() {
    local root unit; root=$(boot_host_root "$1"); shift
    for unit do
        [ "$(readlink "$root/etc/systemd/system/$unit")" = /dev/null ] &&
            rm "$root/etc/systemd/system/$unit"
    done
    return 0
}

# boot_host_probe_install ROOT: installs and enables boot-probe.service, which, once a boot has
# settled and the units of /etc/boot-probe.units have finished starting, writes how the boot
# went to /var/lib/boot-probe/report (key=value lines; one line per unit).
boot_host_probe_install() {
    local root=$1
    printf '%s\n' "${BOOT_PROBE_UNITS[@]}" >"$root/etc/boot-probe.units"
    boot_host_add_service "$root" boot-probe "$BOOT_LIB_DIR/boot-probe.sh" <<'EOF'
[Unit]
Description=Booted-host harness: report how this boot went

[Service]
Type=exec
ExecStart=/usr/local/libexec/boot-probe

[Install]
WantedBy=multi-user.target
EOF
}

# boot_host_add_service ROOT NAME SCRIPT: installs SCRIPT as /usr/local/libexec/NAME in the
# host root ROOT, and the unit NAME.service read from standard input, enabled for
# multi-user.target.
boot_host_add_service() {
    local root=$1 name=$2 script=$3
    mkdir -p "$root/usr/local/libexec" "$root/etc/systemd/system/multi-user.target.wants"
    install -m 755 "$script" "$root/usr/local/libexec/$name"
    cat >"$root/etc/systemd/system/$name.service"
    ln -sfn "/etc/systemd/system/$name.service" \
        "$root/etc/systemd/system/multi-user.target.wants/$name.service"
}

# boot_host_chroot NAME COMMAND...: runs COMMAND chrooted in the host's root while the host is
# not running, with /proc, /dev, /tmp and /run, in private mount and PID namespaces, with a
# clean environment. Returns COMMAND's exit status.
boot_host_chroot() {
    local root; root=$(boot_host_root "$1"); shift
    boot_host_is_running "$(basename "$(dirname "$root")")" &&
        boot_fail "boot_host_chroot: the host is running"
    # shellcheck disable=SC2016 # a script of its own, expanded by the shell that runs it
    unshare --mount --pid --fork --kill-child --propagation private bash -c '
        set -e
        root=$1; shift
        mount -n -t proc proc "$root/proc"
        mount -n --rbind /dev "$root/dev"
        mount -n -t tmpfs tmp "$root/tmp"
        mount -n -t tmpfs run "$root/run"
        chroot "$root" /usr/bin/env -i HOME=/root PATH='"$BOOT_INSIDE_PATH"' LANG=C.UTF-8 "$@"
    ' bash "$root" "$@"
}

# boot_host_install NAME RPM...: installs the RPM files into the host with its own dnf. What
# they require of the machine's Debian base (libraries, /bin/sh: present, but unknown to the
# host's rpm database) comes with them from a package made on the spot (boot_base_package).
boot_host_install() {
    local name=$1 base; shift
    base=$(boot_base_package "$@")
    boot_host_dnf_install "$name" "$base" "$@"
}

# boot_host_dnf_install NAME RPM...: installs the RPM files, as they are, into the host with
# `dnf -y install`; returns dnf's exit status.
boot_host_dnf_install() {
    local name=$1 root rpm inside=() code=0; shift
    root=$(boot_host_root "$name")
    mkdir -p "$root/var/tmp/boot-install"
    for rpm do
        cp "$rpm" "$root/var/tmp/boot-install/"
        inside+=("/var/tmp/boot-install/$(basename "$rpm")")
    done
    boot_host_chroot "$name" dnf -y install "${inside[@]}" || code=$?
    rm -rf "$root/var/tmp/boot-install"
    return "$code"
}

# boot_base_package RPM...: builds sandbox-base-system (rpm-host.sh) for RPM...; prints its path.
# On a dnf 5 host it provides dnf 5's side of a requirement's alternatives.
boot_base_package() {
    build_base_system_package "$BOOT_SESSION/base-package" ${BOOT_DNF5:+--dnf5} "$@"
}

# boot_host_add_repo NAME ID DIR [LINE...]: gives the host the dnf repository DIR (createrepo_c
# metadata, as scripts/build-rpm.sh leaves it in OUTDIR/repo), copied into the host as
# /var/lib/boot-repos/ID, and defines it as repository ID in /etc/yum.repos.d/ID.repo: from
# DIR/ID.repo, the file a repository ships, with its baseurl and the folder of its signing key
# (gpgkey) pointed at the copy, or else a definition of its own, enabled, followed by LINE...
# (gpgcheck=1, gpgkey=file:///...; dnf takes the last value of a key), or without signature
# checks when no LINE is given. Works on dnf 4 and dnf 5 hosts alike.
boot_host_add_repo() {
    local name=$1 id=$2 dir=$3 root; shift 3
    root=$(boot_host_root "$name")
    mkdir -p "$root/var/lib/boot-repos"
    rm -rf "${root:?}/var/lib/boot-repos/$id"
    cp -r "$dir" "$root/var/lib/boot-repos/$id"
    if [ -f "$dir/$id.repo" ] && [ $# -eq 0 ]; then
        sed -e "s|^baseurl=.*|baseurl=file:///var/lib/boot-repos/$id/|" \
            -e "s|^gpgkey=.*/|gpgkey=file:///var/lib/boot-repos/$id/|" "$dir/$id.repo"
    else
        printf '[%s]\nname=%s\nbaseurl=file:///var/lib/boot-repos/%s/\nenabled=1\n' "$id" "$id" "$id"
        if [ $# -eq 0 ]; then echo gpgcheck=0; else printf '%s\n' "$@"; fi
    fi >"$root/etc/yum.repos.d/$id.repo"
}

# boot_host_install_from_repo NAME ID PACKAGE...: installs PACKAGE... by name with the host's own
# dnf (dnf 5 on a dnf 5 host) from the repository ID of boot_host_add_repo, as an administrator
# does; what its binary packages require of the machine's Debian base comes first, from
# boot_base_package. Returns dnf's exit status; its output goes to standard output.
boot_host_install_from_repo() {
    local name=$1 id=$2 root rpms=() rpm; shift 2
    root=$(boot_host_root "$name")
    for rpm in "$root/var/lib/boot-repos/$id"/*.rpm; do
        case $rpm in *.src.rpm) ;; *) rpms+=("$rpm") ;; esac
    done
    [ ${#rpms[@]} -gt 0 ] || boot_fail "the repository $id of host $name holds no binary package"
    boot_host_dnf_install "$name" "$(boot_base_package "${rpms[@]}")" || return
    boot_host_chroot "$name" dnf -y install "$@"
}

# boot_use_dnf5_root CACHE_DIR: hosts made from now on are dnf 5 hosts, overlays of the root of
# tests/sandbox/dnf5-root.sh (Debian's unstable suite: dnf 5, rpm 6 and a systemd newer than the
# machine's), made in CACHE_DIR or taken from there, unpacked into the session's folder. Skips
# (77) as dnf5-root.sh does when the machine cannot make it.
boot_use_dnf5_root() {
    local tarball code=0
    tarball=$(bash "$BOOT_LIB_DIR/../sandbox/dnf5-root.sh" "$1" | tail -n 1) || code=$?
    [ "$code" -ne 77 ] || boot_skip "no dnf 5 root (tests/sandbox/dnf5-root.sh said why)"
    [ "$code" -eq 0 ] || boot_fail "tests/sandbox/dnf5-root.sh failed (exit status $code)"
    mkdir -p "$BOOT_SESSION/dnf5-root"
    tar -C "$BOOT_SESSION/dnf5-root" --numeric-owner --xattrs --xattrs-include='*' --zstd -xpf "$tarball"
    BOOT_LOWER=$BOOT_SESSION/dnf5-root
    BOOT_DNF5=1
}

# boot_host_start NAME [NETNS [NSPAWN_ARG...]]: boots the host in the background, joined to
# the network namespace NETNS when given (else it gets a private one), and returns once its
# init runs. Fails when nspawn ends before that. The console goes to console-N.log in the
# host's folder, N counting the host's boots.
boot_host_start() {
    local name=$1 netns=${2:-} dir root boot
    shift; [ $# -gt 0 ] && shift
    dir=$(boot_host_dir "$name"); root=$dir/root
    boot_host_is_running "$name" && boot_fail "host $name is running already"
    boot=$(($(cat "$dir/boots") + 1)); echo "$boot" >"$dir/boots"
    rm -f "$dir/nspawn.status" "$dir/nspawn.pid" "$dir/init.pid" "$root/var/lib/boot-probe/report"
    # The name of nspawn's lock file for this root, for the leftover check.
    echo "inode-$(stat -c %d:%i "$root")" >"$dir/nspawn.lock"
    local arguments=(-D "$root" --boot --register=no --keep-unit --link-journal=no
        --machine="$(boot_host_machine "$name")" --console=read-only)
    if [ -n "$netns" ]; then arguments+=(--network-namespace-path="$netns")
    else arguments+=(--private-network); fi
    arguments+=("$@")
    (
        boot_cgroup_join "$BOOT_CGROUP/$name"
        # The dnf 5 root's systemd does not take this machine's hybrid cgroup layout: without
        # this, nspawn exits with 255 and says nothing.
        [ -z "$BOOT_DNF5" ] || export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1
        code=0
        timeout -k 30 "$BOOT_TIMEOUT" systemd-nspawn "${arguments[@]}" \
            </dev/null >"$dir/console-$boot.log" 2>&1 || code=$?
        echo "$code" >"$dir/nspawn.status.new" && mv "$dir/nspawn.status.new" "$dir/nspawn.status"
    ) &
    echo $! >"$dir/launcher.pid"
    boot_host_find_init "$name"
}

# boot_host_find_init NAME: waits until the host's init runs and notes the pids of nspawn and
# of init in the host's folder. Fails when nspawn ends first or after a minute.
boot_host_find_init() {
    local dir; dir=$(boot_host_dir "$1")
    wait_until 60 boot_host_init_noted "$dir" ||
        boot_fail "host $1: its init did not start within a minute"
    [ -e "$dir/init.pid" ] && return 0
    sed 's/^/    /' "$dir/console-$(cat "$dir/boots").log" >&2
    boot_fail "host $1: nspawn ended with status $(cat "$dir/nspawn.status") before its init ran"
}

# boot_host_init_noted DIR: succeeds once nspawn has ended, or once the pids of the host's
# nspawn and init are found and noted in its folder DIR (nspawn.pid, init.pid).
boot_host_init_noted() {
    local dir=$1 timeout_pid nspawn init
    [ ! -e "$dir/nspawn.status" ] || return 0
    timeout_pid=$(boot_child_pid "$(cat "$dir/launcher.pid")" timeout) &&
        nspawn=$(boot_child_pid "$timeout_pid" systemd-nspawn) &&
        init=$(boot_child_pid "$nspawn" systemd) || return 1
    echo "$nspawn" >"$dir/nspawn.pid"; echo "$init" >"$dir/init.pid"
}

# boot_child_pid PARENT NAME: prints the pid of PARENT's child whose command is NAME.
boot_child_pid() {
    local children child
    # One line of pids, separated by blanks, for each thread of PARENT.
    children=$(cat /proc/"$1"/task/*/children 2>/dev/null) || true
    for child in $children; do
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$2" ] && { echo "$child"; return 0; }
    done
    return 1
}

# boot_host_is_running NAME: whether a boot of the host has started and nspawn has not ended.
boot_host_is_running() {
    local dir; dir=$(boot_host_dir "$1")
    [ -e "$dir/launcher.pid" ] && [ ! -e "$dir/nspawn.status" ]
}

# boot_host_boot_count NAME: prints how many boots of the host have started.
boot_host_boot_count() { cat "$(boot_host_dir "$1")/boots"; }

# boot_host_wait_ready NAME [SECONDS]: waits until the probe has written its report for this
# boot (the boot has settled and the reported units have finished starting); fails when nspawn
# ends first or after SECONDS (default 120).
boot_host_wait_ready() {
    local dir report
    dir=$(boot_host_dir "$1"); report=$dir/root/var/lib/boot-probe/report
    wait_until "${2:-120}" boot_any_exists "$report" "$dir/nspawn.status" || return 1
    [ -e "$report" ] || return 1
    cp "$report" "$dir/report-$(cat "$dir/boots")"
}

# boot_any_exists FILE...: whether one of FILE... exists.
boot_any_exists() {
    local file
    for file do [ -e "$file" ] && return 0; done
    return 1
}

# boot_host_report NAME [BOOT]: prints the probe's report of boot BOOT (default: the last).
boot_host_report() {
    local dir; dir=$(boot_host_dir "$1")
    cat "$dir/report-${2:-$(cat "$dir/boots")}"
}

# boot_host_poweroff NAME / boot_host_reboot NAME: asks the host's init to power off or to
# reboot, as its own `systemctl poweroff` or `systemctl reboot` would.
boot_host_poweroff() { kill -s RTMIN+4 "$(cat "$(boot_host_dir "$1")/init.pid")"; }
boot_host_reboot() { kill -s RTMIN+5 "$(cat "$(boot_host_dir "$1")/init.pid")"; }

# boot_host_wait NAME [SECONDS]: waits until nspawn ends and sets BOOT_EXIT_STATUS to its exit
# status (133: the host rebooted; 0: it powered off). After SECONDS (default 300) it stops
# the host (boot_host_stop) and fails.
boot_host_wait() {
    local dir code=0
    dir=$(boot_host_dir "$1")
    if wait_until "${2:-300}" test -e "$dir/nspawn.status"; then
        wait "$(cat "$dir/launcher.pid")" 2>/dev/null || true
    else
        boot_host_stop "$1"; code=1
    fi
    # shellcheck disable=SC2034 # read by the scripts that source this library
    BOOT_EXIT_STATUS=$(cat "$dir/nspawn.status")
    return "$code"
}

# boot_host_stop NAME: stops a running host: SIGTERM to nspawn (which halts the host), and
# after 30 s SIGKILL to everything in the host's cgroup. Returns when nspawn has ended.
boot_host_stop() {
    local dir nspawn
    dir=$(boot_host_dir "$1")
    if nspawn=$(cat "$dir/nspawn.pid" 2>/dev/null); then kill -TERM "$nspawn" 2>/dev/null || true; fi
    wait_until 30 test -e "$dir/nspawn.status" || boot_cgroup_remove "$BOOT_CGROUP/$1"
    wait "$(cat "$dir/launcher.pid")" 2>/dev/null || true
    [ -e "$dir/nspawn.status" ] || echo killed >"$dir/nspawn.status"
}

# boot_host_journal NAME JOURNALCTL_ARG...: reads the host's journal files from its root.
boot_host_journal() {
    local root; root=$(boot_host_root "$1"); shift
    journalctl -D "$root/var/log/journal/$(cat "$root/etc/machine-id")" --no-pager -q "$@"
}

# boot_host_boot_id NAME BOOT: prints the journal's id of the host's boot number BOOT (1 is the
# first). nspawn gives every boot an id of its own.
boot_host_boot_id() {
    boot_host_journal "$1" --list-boots | awk -v n="$2" 'NR == n { print $2 }'
}

# boot_host_record_calls NAME PARENT TOOL...: puts copies of the recorder of real host tools
# (tests/support/record-call.sh) first on the host's PATH, in /usr/local/sbin, one for each
# TOOL: each appends its call, "TOOL<US>ARG<US>ARG..." as the stand-in tools write them, to
# /usr/local/sbin/calls.log when the process that called it is named PARENT, then runs the real
# /usr/bin/TOOL. The recorded calls are read with boot_host_calls.
boot_host_record_calls() {
    local sbin tool; sbin=$(boot_host_root "$1")/usr/local/sbin
    mkdir -p "$sbin"
    echo "$2" >"$sbin/caller"
    shift 2
    for tool do
        if [ "$tool" = dnf ] && [ "$(readlink "$sbin/../../bin/dnf")" = dnf5 ]; then
            # As on the host: the recorder is dnf5, and dnf links to it.
            install -m 755 "$BOOT_LIB_DIR/../support/record-call.sh" "$sbin/dnf5"
            ln -sfn dnf5 "$sbin/dnf"
        else
            install -m 755 "$BOOT_LIB_DIR/../support/record-call.sh" "$sbin/$tool"
        fi
    done
}

# boot_host_calls NAME: prints the calls recorded since the last boot_host_calls of the host,
# one a line in the recorder's format, and starts a new record. Use it while the host is down.
boot_host_calls() {
    local log; log=$(boot_host_root "$1")/usr/local/sbin/calls.log
    [ -e "$log" ] || return 0
    cat "$log"
    : >"$log"
}
