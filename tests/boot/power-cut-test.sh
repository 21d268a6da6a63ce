#!/usr/bin/env bash
# Power cuts during hostprep's two-phase cycle on booted hosts (boot-test.sh's host 'cycle'):
# each cut point on a host of its own, all at once. The host is cut hard (every process of the
# container killed, no shutdown) at its point; then it boots again until hostprep has converged,
# and once more. Checked for every cut: the status file parses after the cut and after every
# boot; no flag is true without its work on the host; the host converges within two boots with at
# most one reboot of hostprep's own; the unit ends well in the last boot (it never fails for
# ever). A package that the cut left in two versions in rpm's database is named in the next
# boot's journal by the unit's step before the run (hostprepctl leftovers).
#
# Cut points: in boot 1, during dnf's update transaction (once rpm has installed the new version of
# the package it upgrades and not yet erased the old one: a file trigger of a package that only
# this host holds notes that moment and holds the transaction there), right after the first
# status write, during the reboot wait, right after
# `systemctl reboot` started; in boot 2, right after its first status write, during the image
# pull.
#
# Usage: power-cut-test.sh [--keep] [--rpm HOSTPREP_RPM|FOLDER]   (default: build/rpm's RPM)
# Prints the table (cut point, boots to converge, reboots of hostprep's own, packages that rpm
# holds in two versions after the cut, verdict, flags true after the cut) and one verdict per
# check. Exits 0 when every check passed, 1 when one failed, 77 where the
# machine refuses the booted host. About a minute and a half: the hosts boot in parallel.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
boot_enter_private_mounts "$@"
# shellcheck source=cycle-lib.sh
. "$here/cycle-lib.sh"

rpm=$top/build/rpm
while [ $# -gt 0 ]; do
    case $1 in
        --keep) BOOT_KEEP_WORK=1; shift ;;
        --rpm) rpm=$(realpath "${2:?--rpm needs a file or a folder}"); shift 2 ;;
        *) echo "usage: power-cut-test.sh [--keep] [--rpm HOSTPREP_RPM|FOLDER]" >&2; exit 2 ;;
    esac
done
rpm=$(boot_rpm_of "$rpm") || exit 1

# The cut points: name, boot, and what the harness waits for before it cuts.
cuts=(dnf-transaction:1 status-write:1 reboot-wait:1 after-systemctl-reboot:1 status-write:2 image-pull:2)
BOOT_PROBE_UNITS=(hostprep.service)
boot_require_machine
boot_session_begin power-cut "power cut"

# --- The held transaction -----------------------------------------------------------------------

# build_transaction_hold DIR: builds power-cut-hold, whose file trigger fires once rpm has put
# tinyclock's file in place in a transaction (in its upgrade: before the old version is erased),
# and, once /var/lib/power-cut/armed is there, notes it in /var/lib/power-cut/held and keeps the
# transaction there for a minute, the first time only. Prints the package's path.
build_transaction_hold() {
    local dir=$1
    mkdir -p "$dir"
    printf '%s\n' 'Name: power-cut-hold' 'Version: 1' 'Release: 1' 'Summary: Holds a transaction' \
        'License: MIT' 'BuildArch: noarch' '%description' 'Holds the first transaction once.' \
        '%filetriggerin -- /usr/share/sandbox-demo/tinyclock' \
        'if [ -e /var/lib/power-cut/armed ] && [ ! -e /var/lib/power-cut/held ]; then' \
        '  touch /var/lib/power-cut/held; sleep 60; fi' '%files' >"$dir/power-cut-hold.spec"
    rpmbuild --quiet -bb --nodeps --define "_topdir $dir" --define "_dbpath $dir/rpmdb" \
        "$dir/power-cut-hold.spec" >/dev/null
    echo "$dir/RPMS/noarch/power-cut-hold-1-1.noarch.rpm"
}
transaction_held() { [ -e "$(boot_host_root "$1")/var/lib/power-cut/held" ] || ! boot_host_is_running "$1"; }

# --- Cutting -------------------------------------------------------------------------------------

# cut_host HOST: kills every process of the running host (nspawn, its init, every unit) at once,
# as a power cut would; the launcher, which notes nspawn's end, is spared.
cut_host() {
    local dir launcher pid left=1
    dir=$(boot_host_dir "$1"); launcher=$(cat "$dir/launcher.pid")
    while [ -n "$left" ]; do
        left=
        while IFS= read -r pid; do
            [ "$pid" = "$launcher" ] && continue
            left=1; kill -KILL "$pid" 2>/dev/null || true
        done < <(find /sys/fs/cgroup/unified/"$BOOT_CGROUP/$1" -name cgroup.procs -exec cat {} + 2>/dev/null)
    done
    boot_host_wait "$1" 60 || true
}

host_rpm() { rpm --root "$(boot_host_root "$1")" --dbpath /var/lib/rpm "${@:2}"; }
calls_hold() { grep -qF "$2" "$(boot_host_root "$1")/usr/local/sbin/calls.log" 2>/dev/null || ! boot_host_is_running "$1"; }
any_flag_true() { grep -q ': true$' "$(cycle_status "$1")" 2>/dev/null || ! boot_host_is_running "$1"; }
flag_true() { status_flag_is "$(cycle_status "$1")" "$2" true || ! boot_host_is_running "$1"; }
waits() {
    boot_host_journal "$1" SYSLOG_IDENTIFIER=hostprep -o cat 2>/dev/null | grep -q 'Waiting .* before rebooting' ||
        ! boot_host_is_running "$1"
}

# wait_for_point HOST POINT: returns once the host's run has reached the cut point.
wait_for_point() {
    local us=$'\037'
    case $2 in
        dnf-transaction) wait_until 300 transaction_held "$1" ;;
        status-write:1) wait_until 300 any_flag_true "$1" ;;
        reboot-wait) wait_until 300 waits "$1" ;;
        after-systemctl-reboot) wait_until 300 calls_hold "$1" "systemctl${us}reboot" ;;
        status-write:2) wait_until 300 flag_true "$1" systemd_units.enable ;;
        image-pull) wait_until 300 calls_hold "$1" "docker${us}pull" ;;
    esac
}

# --- Looking at a host that is down --------------------------------------------------------------

repo_enabled() {
    awk -v section="[$2]" '/^\[/ { inside = ($0 == section); next }
        inside && /^enabled[ \t]*=/ { sub(/^enabled[ \t]*=[ \t]*/, ""); print }' \
        "$(boot_host_root "$1")/etc/yum.repos.d/sandbox.repo" | grep -qx "$3"
}
installed() { host_rpm "$1" -q "$2" >/dev/null 2>&1; }
unit_linked() {
    local link; link=$(boot_host_root "$1")/etc/systemd/system/multi-user.target.wants/$2
    [ -e "$link" ] || [ -L "$link" ]
}
image_held() {
    boot_throwaway_chroot "$(boot_host_root "$1")" "" podman images --format '{{.Repository}}:{{.Tag}}' |
        grep -qx "127.0.0.1:5000/$cycle_image"
}
# work_done HOST KEY: whether the work of the status key KEY is on the host. The reboot's work is
# the boot into the new packages, which a cut gives as well as a reboot does.
work_done() {
    case $2 in
        system.rebooted) true ;;
        rpm_repositories.add) repo_enabled "$1" sandbox-extras 1 ;;
        rpm_repositories.remove) repo_enabled "$1" sandbox-testing 0 ;;
        rpm_packages.update) installed "$1" tinyclock-1.1 ;;
        rpm_packages.override) installed "$1" tinyedit-modern && ! installed "$1" tinyedit-classic ;;
        rpm_packages.install) installed "$1" tinynotes && installed "$1" tinyweather && installed "$1" tinybeacon ;;
        rpm_packages.uninstall) ! installed "$1" tinylegacy ;;
        systemd_units.enable) unit_linked "$1" tinybeacon.service ;;
        systemd_units.disable) ! unit_linked "$1" tinychime.service ;;
        docker_images.pull) image_held "$1" ;;
    esac
}
# flags_without_work HOST: the true flags whose work is not on the host, or nothing.
flags_without_work() {
    local key list=
    for key in "${cycle_keys[@]}"; do
        if status_flag_is "$(cycle_status "$1")" "$key" true && ! work_done "$1" "$key"; then list+=" $key"; fi
    done
    echo "${list# }"
}
# true_flags HOST: the flags that are true, shortly (rebooted, repo.add, ...), or "none".
true_flags() {
    local key list=
    for key in "${cycle_keys[@]}"; do
        status_flag_is "$(cycle_status "$1")" "$key" true && list+=",${key#*_}"
    done
    list=${list//packages./}; list=${list//repositories./repo.}; list=${list//units./}
    if [ -n "$list" ]; then echo "${list:1}"; else echo none; fi
}
duplicates() { host_rpm "$1" -qa --qf '%{NAME}.%{ARCH}\n' | sort | uniq -d | grep -v '^gpg-pubkey' || true; }
leftover_warned() {
    boot_host_journal "$1" -b "$(cat "$(boot_host_dir "$1")/boot-id-$2")" SYSLOG_IDENTIFIER=hostprepctl -p warning -o cat |
        grep -q "rpm holds 2 versions of $3"
}

# --- One cut -------------------------------------------------------------------------------------

# sweep_one POINT BOOT: on host cut-POINT-BOOT, boots up to boot BOOT, cuts at POINT, then boots
# until converged and once more. Writes the host's findings to its folder: result (one table row)
# and checks (verdict lines).
sweep_one() {
    local point=$1 boot=$2 host=cut-$1-$2 dir out
    dir=$(boot_host_dir "$host"); out=$dir/checks
    : >"$out"
    if [ "$boot" = 2 ]; then cycle_boot_once "$host" >"$dir/boots.log"; fi
    cycle_host_start "$host"
    local key=$point; [ "$point" = status-write ] && key=$point:$boot
    wait_for_point "$host" "$key" || echo "FAIL: $host: the run never reached $key" >>"$out"
    local was_running=yes; boot_host_is_running "$host" || was_running="no (it ended first)"
    cut_host "$host"
    local flags dups
    flags=$(true_flags "$host"); dups=$(duplicates "$host")
    verdict() { if "${@:2}"; then echo "pass: $host: $1" >>"$out"; else echo "FAIL: $host: $1" >>"$out"; fi; }
    verdict "the host was running when it was cut" test "$was_running" = yes
    verdict "the status file parses after the cut" cycle_status_parses "$host"
    local without; without=$(flags_without_work "$host")
    verdict "no flag without its work after the cut${without:+ (without: $without)}" test -z "$without"
    local cut_boot; cut_boot=$(boot_host_boot_count "$host")
    cycle_until_converged "$host" 3 >"$dir/after.log"
    local summary boots reboots
    summary=$(tail -1 "$dir/after.log")
    boots=$(sed -n 's/^boots=\([0-9]*\).*/\1/p' <<<"$summary")
    reboots=$(sed -n 's/.*reboots=\([0-9]*\).*/\1/p' <<<"$summary")
    verdict "the status file parses after every boot" cycle_status_parses "$host"
    verdict "converged within 2 boots after the cut (took $boots)" \
        eval "[[ '$summary' == *converged=yes* ]] && [ '$boots' -le 2 ]"
    verdict "at most one reboot of hostprep's own after the cut ($reboots)" test "$reboots" -le 1
    without=$(flags_without_work "$host")
    verdict "no flag without its work once converged${without:+ (without: $without)}" test -z "$without"
    if [ -n "$dups" ]; then
        verdict "the next boot's journal names the package held in two versions ($dups), at warning priority" \
            leftover_warned "$host" "$((cut_boot + 1))" "${dups%%$'\n'*}"
    fi
    local last; last=$(cycle_boot_once "$host")
    echo "$last" >>"$dir/after.log"
    verdict "in one more boot the unit ends well with nothing to do ($last)" \
        eval "[[ '$last' == *' end=poweroff unit_exit=0 under_way=0 not_taken_place=0 waits=0' ]]"
    local failed=pass; grep -q '^FAIL' "$out" && failed=FAIL
    printf '%-32s %-6s %-8s %-20s %-8s %s\n' "$point (boot $boot)" "$boots" "$reboots" "${dups:-none}" "$failed" \
        "$flags" >"$dir/result"
}

main() {
    boot_say "Power cuts of hostprep's cycle, from $(basename "$rpm"); work folder $work"
    cycle_prepare
    local cut point boot host
    for cut in "${cuts[@]}"; do
        point=${cut%%:*} boot=${cut#*:} host=cut-$point-$boot
        cycle_provision "$host" "$rpm"
        boot_host_record_calls "$host" hostprep systemctl docker
    done
    local hold; hold=$(build_transaction_hold "$work/hold")
    cp "$hold" "$(boot_host_root cut-dnf-transaction-1)/sandbox/"
    boot_host_chroot cut-dnf-transaction-1 rpm -i --nodeps "/sandbox/$(basename "$hold")" 2>&1 |
        { grep -v 'Alien\|what you are doing' || true; } | boot_indent
    mkdir -p "$(boot_host_root cut-dnf-transaction-1)/var/lib/power-cut"
    touch "$(boot_host_root cut-dnf-transaction-1)/var/lib/power-cut/armed"
    boot_say "Provisioned ${#cuts[@]} hosts; cutting each at its point, in parallel"
    local pids=()
    for cut in "${cuts[@]}"; do
        sweep_one "${cut%%:*}" "${cut#*:}" >"$(boot_host_dir "cut-${cut%%:*}-${cut#*:}")/sweep.log" 2>&1 &
        pids+=($!)
    done
    for host in "${pids[@]}"; do wait "$host" || true; done
    boot_say "Every host converged or gave up"
    printf '%-32s %-6s %-8s %-20s %-8s %s\n' "cut point" "boots" "reboots" "in two versions" "verdict" \
        "flags true after the cut"
    for cut in "${cuts[@]}"; do
        cat "$(boot_host_dir "cut-${cut%%:*}-${cut#*:}")/result" 2>/dev/null ||
            echo "${cut%%:*} (boot ${cut#*:}): no result; see sweep.log"
    done
    echo
    for cut in "${cuts[@]}"; do
        host=cut-${cut%%:*}-${cut#*:}
        echo "  $host, the boots after the cut:"; sed 's/^/    /' "$(boot_host_dir "$host")/after.log" 2>/dev/null || true
        while IFS= read -r line; do
            case $line in pass:*) pass "${line#pass: }" ;; *) fail "${line#FAIL: }" ;; esac
        done <"$(boot_host_dir "$host")/checks"
    done
    boot_session_end
    checks_verdict "power cuts"
}

main
