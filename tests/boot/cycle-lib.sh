# shellcheck shell=bash
# What the booted-host measurements share (busy-cycle.sh, power-cut-test.sh): hosts provisioned
# as boot-test.sh provisions its host 'cycle' (examples/hostprep.yaml, hostprep from an RPM, the
# unit enabled), booted again and again until hostprep has converged, with one line per boot.
# Source it after lib.sh, from a script that has begun its session.

cycle_status_file=/var/lib/hostprep/hostprep-status.yaml
cycle_image=tinyweather-api:1.0
# The status keys of a converged host: the reboot and every category of examples/hostprep.yaml.
cycle_keys=(system.rebooted rpm_repositories.add rpm_repositories.remove rpm_packages.update
    rpm_packages.override rpm_packages.install rpm_packages.uninstall systemd_units.enable
    systemd_units.disable docker_images.pull)

# cycle_prepare: the sandbox's repositories, a network namespace (in cycle_netns) with the local
# registry, and the image of examples/hostprep.yaml in it.
cycle_prepare() {
    boot_repos_build
    boot_netns_new; cycle_netns=$BOOT_NETNS
    boot_registry_start "$cycle_netns"
    boot_image_push "$cycle_netns" "$cycle_image"
}

# cycle_provision HOST RPM: a host with the sandbox's packages, tinychime.service enabled,
# hostprep installed from RPM with dnf, examples/hostprep.yaml as its configuration and
# hostprep.service enabled.
cycle_provision() {
    local host=$1 root; root=$(boot_host_root "$1")
    boot_host_new "$host"
    boot_host_chroot "$host" systemctl enable tinychime.service >/dev/null 2>&1
    boot_host_install "$host" "$2" >"$(boot_host_dir "$host")/install.log" 2>&1 ||
        boot_fail "host $host: dnf could not install $2"
    mkdir -p "$root/etc/hostprep"
    cp "$BOOT_LIB_DIR/../../examples/hostprep.yaml" "$root/etc/hostprep/hostprep.yaml"
    boot_host_chroot "$host" systemctl enable hostprep.service >/dev/null 2>&1
}

# cycle_status HOST: the host's status file.
cycle_status() { echo "$(boot_host_root "$1")$cycle_status_file"; }

# cycle_converged HOST: whether every key of a converged host is true in its status file.
cycle_converged() {
    local key
    for key in "${cycle_keys[@]}"; do
        status_flag_is "$(cycle_status "$1")" "$key" true || return 1
    done
}

# cycle_status_parses HOST: whether the status file is missing (a boot before the first write) or
# parses as YAML whose every flag is a boolean.
cycle_status_parses() {
    local file; file=$(cycle_status "$1")
    [ -e "$file" ] || return 0
    python3 -c '
import sys, yaml
with open(sys.argv[1]) as f:
    status = yaml.safe_load(f)
ok = isinstance(status, dict) and all(
    isinstance(v, bool) for g, keys in status.items() if g != "system" for v in keys.values())
sys.exit(0 if ok and isinstance(status["system"]["rebooted"], bool) else 1)' "$file" 2>/dev/null
}

# cycle_host_start HOST: boots HOST in the background (boot_host_start) and notes the boot's id,
# read from its init's view of /proc, in the host's folder: the journal's own count of boots does
# not serve once a cut boot's journal was lost before it reached the disk.
cycle_host_start() {
    local dir boot; dir=$(boot_host_dir "$1")
    boot_host_start "$1" "$cycle_netns"
    boot=$(boot_host_boot_count "$1")
    tr -d '-' <"/proc/$(cat "$dir/init.pid")/root/proc/sys/kernel/random/boot_id" >"$dir/boot-id-$boot" 2>/dev/null || true
}

# cycle_boot_facts HOST BOOT: one line on what hostprep and systemd logged in boot BOOT: how
# hostprep.service's run ended (its main process's status, "none" without a run) and the counts
# of hostprep's lines on the reboot.
cycle_boot_facts() {
    local id unit log ended
    id=$(cat "$(boot_host_dir "$1")/boot-id-$2" 2>/dev/null) || id=$(boot_host_boot_id "$1" "$2")
    unit=$(boot_host_journal "$1" -b "$id" UNIT=hostprep.service -o cat 2>/dev/null || true)
    log=$(boot_host_journal "$1" -b "$id" SYSLOG_IDENTIFIER=hostprep -o cat 2>/dev/null || true)
    ended=$(sed -n 's/.*Main process exited, code=[a-z]*, status=\([0-9]*\).*/\1/p' <<<"$unit" | tail -1)
    if [ -z "$ended" ]; then
        if grep -q 'Deactivated successfully\|Finished' <<<"$unit"; then ended=0; else ended=none; fi
    fi
    echo "unit_exit=$ended" \
        "under_way=$(grep -c 'Reboot under way' <<<"$log")" \
        "not_taken_place=$(grep -c 'Reboot did not take place' <<<"$log")" \
        "waits=$(grep -c 'Waiting .* before rebooting' <<<"$log")"
}

# cycle_boot_once HOST: boots HOST, waits until it reboots by itself or settles (then powers it
# off); prints "reboot" or "poweroff" and the boot's facts as one line.
cycle_boot_once() {
    local host=$1 boot how
    cycle_host_start "$host"
    boot=$(boot_host_boot_count "$host")
    if boot_host_wait_ready "$host" 400; then boot_host_poweroff "$host"; fi
    boot_host_wait "$host" 300 || true
    case $BOOT_EXIT_STATUS in 133) how=reboot ;; 0) how=poweroff ;; *) how="exit-$BOOT_EXIT_STATUS" ;; esac
    echo "boot=$boot end=$how $(cycle_boot_facts "$host" "$boot")"
}

# cycle_until_converged HOST MAX_BOOTS: boots HOST until it settles with hostprep converged, at
# most MAX_BOOTS times; one line per boot (cycle_boot_once), then "boots=N reboots=R
# converged=yes|no".
cycle_until_converged() {
    local host=$1 max=$2 boots=0 reboots=0 line converged=no
    while [ "$boots" -lt "$max" ]; do
        line=$(cycle_boot_once "$host"); boots=$((boots + 1))
        echo "$line"
        case $line in *" end=reboot "*) reboots=$((reboots + 1)) ;; esac
        if [[ $line == *" end=poweroff "* ]] && cycle_converged "$host"; then converged=yes; break; fi
    done
    echo "boots=$boots reboots=$reboots converged=$converged"
}

# cycle_load_start SECONDS WORKERS: that many busy loops, each ended after SECONDS at the latest
# (and with the session): a bounded load beside the hosts.
cycle_load_start() {
    local worker
    for worker in $(seq "$2"); do
        timeout "$1" bash -c 'while :; do :; done' &
        boot_pid_remember $! "load-$worker"
    done
}
