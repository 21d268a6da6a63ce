#!/usr/bin/env bash
# Converging on edits and drift, on a booted RPM host (real systemd under systemd-nspawn, the real
# dnf, rpm, systemctl and podman-docker, hostprep from its RPM with the shipped unit and options):
#
#   Boots 1 and 2: the shipped unit converges the host on tests/boot/converge.yaml (package work,
#           the reboot of --reboot 1, units and image).
#   Boot 3: converged; the unit's time is measured. Then, inside the running host, the admin
#           edits the configuration (adds tinynotes to install, moves tinylamp.service from
#           enable to disable) and the host drifts (rpm -e tinyweather, systemctl disable
#           tinybeacon.service): hostprepctl verify exits 2 and names the four entries; plan,
#           without options, takes the unit's options and marks the categories; plan --drifted
#           foresees the next boot's calls. HOSTPREP_CONVERGE=no is set.
#   Boot 4: with HOSTPREP_CONVERGE=no the boot leaves the four as they are, calls no tool; its
#           unit's time is that of a converged boot without the converge step.
#   Boot 5: converging again: the unit's converge step resets the three categories, the run puts
#           the four back without a second reboot, with the calls plan --drifted foresaw;
#           verify exits 0. Then hostprep-converge.timer is found disabled, as shipped, and its
#           service, started by hand after one more drift, puts the host back without a boot.
#
# Usage: converge-test.sh [--keep] --rpm HOSTPREP_RPM|FOLDER
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# namespaces, the overlay or nspawn. About three minutes, one of them the reboot delay.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
boot_enter_private_mounts "$@"

rpm=
while [ $# -gt 0 ]; do
    case $1 in
        --keep) BOOT_KEEP_WORK=1; shift ;;
        --rpm) rpm=$(realpath "${2:?--rpm needs a file or a folder}"); shift 2 ;;
        *) echo "usage: converge-test.sh [--keep] --rpm HOSTPREP_RPM|FOLDER" >&2; exit 2 ;;
    esac
done
rpm=$(boot_rpm_of "$rpm") || exit 1

host=drift
image=tinyweather-api:1.0
config=/etc/hostprep/hostprep.yaml
sysconfig=/etc/sysconfig/hostprep
BOOT_PROBE_UNITS=(hostprep.service)

boot_require_machine
boot_session_begin converge "converge test"

# --- The host ------------------------------------------------------------------------------------

# provision: the sandbox's host with hostprep from its RPM, a unit of its own (tinylamp.service),
# tinychime.service enabled beforehand, converge.yaml as its configuration and the unit enabled.
provision() {
    local root output; root=$(boot_host_root "$host")
    boot_host_new "$host"
    boot_host_record_calls "$host" hostprep dnf rpm systemctl docker
    cat >"$root/etc/systemd/system/tinylamp.service" <<'EOF'
[Unit]
Description=tinylamp: a unit of the converge test's own

[Service]
Type=oneshot
ExecStart=/bin/true

[Install]
WantedBy=multi-user.target
EOF
    boot_host_chroot "$host" systemctl enable tinychime.service 2>&1 | boot_indent
    output=$(boot_host_install "$host" "$rpm" 2>&1) || { echo "$output" >&2; boot_fail "dnf could not install $rpm"; }
    mkdir -p "$root/etc/hostprep"
    cp "$here/converge.yaml" "$root$config"
    boot_host_chroot "$host" systemctl enable hostprep.service 2>&1 | boot_indent
}

# inside COMMAND...: runs COMMAND in the running host (its mount and PID namespaces) for a moment.
inside() {
    local init; init=$(cat "$(boot_host_dir "$host")/init.pid")
    timeout 60 nsenter -t "$init" -m -p -- env -i HOME=/root PATH="$BOOT_INSIDE_PATH" SYSTEMD_COLORS=0 "$@"
}

# ctl ARG...: hostprepctl in the running host; its standard output in out, its standard error in
# err, its exit status in code. Shows the call and what it printed.
ctl() {
    code=0
    out=$(inside hostprepctl "$@" 2>"$work/ctl.err") || code=$?
    err=$(cat "$work/ctl.err")
    echo "  \$ hostprepctl $* (exit status $code)"
    boot_indent <<<"$out"
    [ -z "$err" ] || { echo "  on standard error:"; boot_indent <<<"$err"; }
}

# boot_up BOOT: starts the host's boot BOOT.
boot_up() {
    boot_host_start "$host" "$netns"
    boot_say "Boot $1 of host '$host': init running"
}

# settle BOOT: waits until the boot has settled and hostprep.service has ended.
settle() {
    boot_host_wait_ready "$host" 180 || boot_fail "boot $1 did not settle within three minutes"
    boot_say "Boot $1 settled: hostprep.service $(unit_field Result), exit status $(unit_field ExecMainStatus)"
}

# power_off BOOT: powers the running host off and waits for nspawn.
power_off() {
    boot_host_poweroff "$host"
    boot_host_wait "$host" 120 || true
    boot_say "Boot $1 ended: nspawn exit status $BOOT_EXIT_STATUS"
}

unit_field() {
    boot_host_report "$host" | awk -v field="$1" '
        $1 == "unit=hostprep.service" { for (i = 2; i <= NF; i++) if (index($i, field "=") == 1) print substr($i, length(field) + 2) }'
}

# unit_seconds: how long hostprep.service took in the running host, from the start of its
# activation (the check steps included) to its end, in seconds with three decimals.
unit_seconds() {
    # systemctl show prints the properties in its own order, each as KEY=VALUE.
    inside systemctl show -p InactiveExitTimestampMonotonic -p InactiveEnterTimestampMonotonic hostprep.service |
        awk -F= '{ t[$1] = $2 } END { printf "%.3f\n", (t["InactiveEnterTimestampMonotonic"] - t["InactiveExitTimestampMonotonic"]) / 1000000 }'
}

# verify_seconds: the median wall time of five runs of hostprepctl verify in the running host.
verify_seconds() {
    local start times=()
    for _ in 1 2 3 4 5; do
        start=$EPOCHREALTIME
        inside hostprepctl verify >/dev/null
        times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

# converge_lines BOOT: what the unit's converge step (hostprepctl) said in boot BOOT.
converge_lines() {
    boot_host_journal "$host" -b "$(boot_host_boot_id "$host" "$1")" _SYSTEMD_UNIT=hostprep.service \
        SYSLOG_IDENTIFIER=hostprepctl -o cat
}

# plan_calls: the first run's calls of the plan JSON on standard input, as the recorders write them.
plan_calls() {
    python3 -c '
import json, sys
print("\n".join("\x1f".join(call) for call in json.load(sys.stdin)["calls"]))'
}

has_line() { grep -qxF "$2" <<<"$1"; }
has_no_reboot_call() { ! has_line "$1" "$(printf 'systemctl\037reboot')"; }
is_installed() { inside rpm -q "$1" >/dev/null; }
unit_state_is() { test "$(inside systemctl is-enabled "$1" 2>/dev/null)" = "$2"; }

# The four entries, each as drifted and as converged.
four_drifted() {
    ! is_installed tinyweather && ! is_installed tinynotes &&
        unit_state_is tinybeacon.service disabled && unit_state_is tinylamp.service enabled
}
four_converged() {
    is_installed tinyweather && is_installed tinynotes &&
        unit_state_is tinybeacon.service enabled && unit_state_is tinylamp.service disabled
}

# --- The scenario ---------------------------------------------------------------------------------

converge_first() {
    boot_up 1
    boot_host_wait "$host" 240 || true
    boot_say "Boot 1 ended: nspawn exit status $BOOT_EXIT_STATUS (133: hostprep rebooted the host)"
    boot_host_calls "$host" >/dev/null
    boot_up 2
    settle 2
    checks "converged on converge.yaml"
    check "boot 1 rebooted the host" test "$BOOT_EXIT_STATUS" = 133
    check "boot 2's hostprep.service succeeded" test "$(unit_field Result)/$(unit_field ExecMainStatus)" = success/0
    ctl verify
    check "hostprepctl verify exits 0 on the converged host" test "$code" = 0
    power_off 2
    boot_host_calls "$host" >/dev/null
}

edit_and_drift() {
    boot_up 3
    settle 3
    converged_time=$(unit_seconds)
    boot_say "Boot 3, converged: hostprep.service took $converged_time s (the converge step included)"
    verify_time=$(verify_seconds)
    boot_say "hostprepctl verify on the converged host, the median of five runs: $verify_time s"
    local converge; converge=$(converge_lines 3)
    echo "  the converge step's lines:"; boot_indent <<<"$converge"
    check "boot 3's converge step reset nothing" has_line "$converge" "nothing reset"
    check "boot 3's hostprep called no tool" test -z "$(boot_host_calls "$host")"

    boot_say "The admin edits the configuration (tinynotes added to install, tinylamp.service moved" \
        "from enable to disable); the host drifts (rpm -e tinyweather, systemctl disable tinybeacon.service)"
    sed -e 's/^  install: \[tinyweather, tinybeacon\]$/  install: [tinyweather, tinybeacon, tinynotes]/' \
        -e 's/^  enable: \[tinybeacon.service, tinylamp.service\]$/  enable: [tinybeacon.service]/' \
        -e 's/^  disable: \[tinychime.service\]$/  disable: [tinychime.service, tinylamp.service]/' \
        "$here/converge.yaml" >"$(boot_host_root "$host")$config"
    inside rpm -e tinyweather
    inside systemctl disable tinybeacon.service 2>&1 | boot_indent

    checks "the drifted host, seen by hostprepctl"
    ctl verify
    check "verify exits 2" test "$code" = 2
    check "verify names tinyweather" has_line "$out" \
        'rpm_packages.install: "tinyweather": found not installed, declared installed'
    check "verify names tinynotes" has_line "$out" \
        'rpm_packages.install: "tinynotes": found not installed, declared installed'
    check "verify names tinybeacon.service" has_line "$out" \
        'systemd_units.enable: "tinybeacon.service": found disabled, declared enabled'
    check "verify names tinylamp.service" has_line "$out" \
        'systemd_units.disable: "tinylamp.service": found enabled, declared disabled'
    check "verify names nothing else" test "$(wc -l <<<"$out")" = 4
    ctl plan
    check "plan without options says it takes the unit's options" has_line "$err" \
        "hostprepctl: the unit's options, from $sysconfig: --all --reboot 1 --verbose"
    check "plan marks the three recorded categories not in effect" test \
        "$(grep ': recorded, not in effect$' <<<"$out" | tr '\n' ' ')" = \
        "rpm_packages.install: recorded, not in effect systemd_units.enable: recorded, not in effect systemd_units.disable: recorded, not in effect "
    ctl plan --drifted --json
    check "plan --drifted exits 2: the unit's next run has work" test "$code" = 2
    foreseen=$(plan_calls <<<"$out")
    check "plan --drifted foresees no reboot" test "$(python3 -c 'import json,sys; print(json.load(sys.stdin)["reboot"])' <<<"$out")" = None
    boot_say "HOSTPREP_CONVERGE=no in $sysconfig"
    echo "HOSTPREP_CONVERGE=no" >>"$(boot_host_root "$host")$sysconfig"
    power_off 3
    boot_host_calls "$host" >/dev/null
}

boot_without_converging() {
    boot_up 4
    settle 4
    unconverged_time=$(unit_seconds)
    boot_say "Boot 4, HOSTPREP_CONVERGE=no: hostprep.service took $unconverged_time s"
    local converge; converge=$(converge_lines 4)
    echo "  the converge step's lines:"; boot_indent <<<"$converge"
    checks "the boot with HOSTPREP_CONVERGE=no"
    check "hostprep.service succeeded" test "$(unit_field Result)/$(unit_field ExecMainStatus)" = success/0
    check "the converge step says it is off" has_line "$converge" \
        "hostprepctl: converging is off (HOSTPREP_CONVERGE=no); nothing reset"
    check "the four entries are left as they are" four_drifted
    ctl verify
    check "verify still exits 2" test "$code" = 2
    power_off 4
    check "hostprep called no tool" test -z "$(boot_host_calls "$host")"
    sed -i '/^HOSTPREP_CONVERGE=no$/d' "$(boot_host_root "$host")$sysconfig"
    boot_say "HOSTPREP_CONVERGE=no taken out again"
}

boot_converging() {
    boot_up 5
    settle 5
    local converge; converge=$(converge_lines 5)
    echo "  the converge step's lines:"; boot_indent <<<"$converge"
    checks "the next boot, converging"
    check "hostprep.service succeeded" test "$(unit_field Result)/$(unit_field ExecMainStatus)" = success/0
    check "the converge step reset rpm_packages.install" has_line "$converge" \
        "reset rpm_packages.install: 2 entries not in effect"
    check "the converge step reset systemd_units.enable" has_line "$converge" \
        "reset systemd_units.enable: 1 entry not in effect"
    check "the converge step reset systemd_units.disable" has_line "$converge" \
        "reset systemd_units.disable: 1 entry not in effect"
    check "the four entries are back" four_converged
    boot5_calls=$(boot_host_calls "$host")
    ctl verify
    check "verify exits 0" test "$code" = 0

    checks "the periodic converge, shipped disabled"
    check "hostprep-converge.timer is disabled" unit_state_is hostprep-converge.timer disabled
    boot_say "The host drifts again (rpm -e tinyweather); systemctl start hostprep-converge.service"
    inside rpm -e tinyweather 2>/dev/null
    boot_host_calls "$host" >/dev/null
    local started=0
    inside systemctl start hostprep-converge.service || started=$?
    check "hostprep-converge.service succeeded" test "$started" = 0
    check "it put tinyweather back without a reboot" is_installed tinyweather
    ctl verify
    check "verify exits 0 again" test "$code" = 0
    check "its run installed tinyweather alone" has_line "$(boot_host_calls "$host")" \
        "$(printf 'dnf\037-y\037-v\037install\037tinyweather')"
    power_off 5
    check "no second reboot: the host powered off when told (nspawn exit status 0)" test "$BOOT_EXIT_STATUS" = 0
    local calls=$boot5_calls
    echo "  host tools that hostprep called in boot 5's unit run:"; tr '\037' ' ' <<<"$calls" | boot_indent
    check "hostprep's calls are those that plan --drifted foresaw" test "$calls" = "$foreseen"
    check "hostprep did not call 'systemctl reboot'" has_no_reboot_call "$calls"
}

checks() { echo "  $1:"; }

main() {
    boot_say "The converge test of hostprep; work folder $work"
    boot_repos_build
    boot_netns_new; netns=$BOOT_NETNS
    boot_registry_start "$netns"
    boot_image_push "$netns" "$image"
    boot_say "Host '$host': hostprep from $(basename "$rpm"), tests/boot/converge.yaml as $config"
    provision
    echo "  $sysconfig (from the RPM): $(grep -v '^#' "$(boot_host_root "$host")$sysconfig" | grep . | tr '\n' ' ')"
    converge_first
    echo
    edit_and_drift
    echo
    boot_without_converging
    echo
    boot_converging
    echo
    boot_say "The converge step's cost on a converged boot: hostprep.service took $converged_time s" \
        "with it (boot 3), $unconverged_time s without (boot 4); verify alone $verify_time s"
    boot_session_end
    boot_leftovers_check
    echo "converge test: $CHECKS_PASSED passed, $CHECKS_FAILED failed, in $SECONDS s"
    [ "$CHECKS_FAILED" -eq 0 ]
}

main
