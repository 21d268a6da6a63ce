#!/usr/bin/env bash
# hostprep's whole two-phase cycle on a booted RPM host: real systemd under systemd-nspawn, the
# real dnf, rpm, systemctl and docker (podman-docker), a local registry, and a real reboot.
#
#   Boot 1: hostprep.service runs `hostprep --all --reboot 1`: package work, a one-minute wait,
#           `systemctl reboot`; nspawn exits with 133.
#   Boot 2: the same root again: units and image, every status flag true; powered off (0).
#   Boot 3: hostprep has nothing left to do; the enabled unit ran, the disabled one did not.
#   And a failure cycle on a second host (during boot 1's one-minute wait): a configuration
#   with misspelt keys fails the unit in its check step, the host unchanged; a run in which
#   tools fail ends with exit status 1, its failure lines the journal's errors; the kernel
#   command line's hostprep.disable and the file /etc/hostprep/disabled each skip the unit.
#   Boots 1 and 3 are measured: systemctl is-system-running and systemd-analyze critical-chain.
#
# Usage: boot-test.sh [--demo] [--keep] [--rpm HOSTPREP_RPM|FOLDER] [--dnf5 CACHE_DIR]
#   --rpm   install this binary RPM of hostprep, or the one in FOLDER (as scripts/build-rpm.sh
#           leaves it); without it scripts/build-rpm.sh builds one.
#   --dnf5  the cycle on a dnf 5 host (tests/sandbox/dnf5-root.sh, its root kept in CACHE_DIR),
#           where dnf 5 installs hostprep by name from the repository beside the RPM (repo/);
#           without the failure cycle, whose systemctl messages are those of the machine's
#           systemd.
#   --demo  the README's demo: the cycle only, without the failure cycle, and of the checks
#           only the failed ones and a count.
#   --keep  keep the work folder (the hosts' roots, consoles and journals) even on success.
# Prints an account of every boot with one verdict per check. Exits 0 when every check passed,
# 1 when one failed, 77 (skipped) when the machine refuses namespaces, the overlay or nspawn.
# Takes about three minutes: the making of the hosts, and the cycle's two minutes, one of them
# the configured reboot delay.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
boot_enter_private_mounts "$@"

demo=
rpm=
dnf5_cache=
while [ $# -gt 0 ]; do
    case $1 in
        --demo) demo=1; CHECKS_QUIET_PASSES=1; shift ;;
        --keep) BOOT_KEEP_WORK=1; shift ;;
        --rpm) rpm=$(realpath "${2:?--rpm needs a file or a folder}"); shift 2 ;;
        --dnf5) dnf5_cache=$(realpath "${2:?--dnf5 needs a folder}"); shift 2 ;;
        *) echo "usage: boot-test.sh [--demo] [--keep] [--rpm HOSTPREP_RPM|FOLDER] [--dnf5 CACHE_DIR]" >&2; exit 2 ;;
    esac
done
[ -z "$rpm" ] || rpm=$(boot_rpm_of "$rpm") || exit 1

config=$top/examples/hostprep.yaml
image=tinyweather-api:1.0
status_file=/var/lib/hostprep/hostprep-status.yaml
tools=(dnf rpm systemctl docker)
# The lines of hostprep's repository, package and reboot steps.
package_lines="^(Repository|Updating|Overriding|Package '|Installing|Uninstalling|Waiting)"
BOOT_PROBE_UNITS=(hostprep.service tinybeacon.service tinychime.service)

boot_require_machine
# The work folder (the hosts' roots, consoles and journals) is kept when the test did not pass.
boot_session_begin boot "booted host"
[ -z "$dnf5_cache" ] || boot_use_dnf5_root "$dnf5_cache"

# --- Preparing ----------------------------------------------------------------------------------

# build_rpm: builds hostprep's binary RPM into the work folder; sets rpm to its path.
build_rpm() {
    boot_say "Building hostprep's RPM (scripts/build-rpm.sh)"
    if ! rpm=$(bash "$top/scripts/build-rpm.sh" "$work/rpm" 2>"$work/build-rpm.log" | tail -n 1); then
        tail -n 30 "$work/build-rpm.log" >&2
        boot_fail "building the RPM failed"
    fi
}

# provision HOST CONFIG: makes a host with the sandbox's packages, tool-call recorders,
# tinychime.service enabled, hostprep installed from its RPM with dnf, CONFIG as its
# configuration and hostprep.service enabled.
provision() {
    local host=$1 root output; root=$(boot_host_root "$1")
    boot_host_new "$host"
    boot_host_record_calls "$host" hostprep "${tools[@]}"
    boot_host_chroot "$host" systemctl enable tinychime.service 2>&1 | boot_indent
    if [ -n "$BOOT_DNF5" ]; then
        boot_host_add_repo "$host" hostprep "$(dirname "$rpm")/repo"
        if ! output=$(boot_host_install_from_repo "$host" hostprep hostprep 2>&1); then
            echo "$output" >&2
            boot_fail "dnf 5 could not install hostprep from its repository"
        fi
        echo "    dnf -y install hostprep (dnf 5, from the repository hostprep): $(tail -n 1 <<<"$output")"
    elif ! output=$(boot_host_install "$host" "$rpm" 2>&1); then
        echo "$output" >&2
        boot_fail "dnf could not install $rpm"
    else
        echo "    dnf -y install $(basename "$rpm"): $(tail -n 1 <<<"$output")" \
            "(with sandbox-base-system, which tells rpm of the machine's libraries)"
    fi
    mkdir -p "$root/etc/hostprep"
    cp "$2" "$root/etc/hostprep/hostprep.yaml"
    boot_host_chroot "$host" systemctl enable hostprep.service 2>&1 | boot_indent
}

# plan_calls WHICH: the calls of the plan's JSON on standard input as the recorders write them
# ("tool<US>arg..."), of the first run ("calls") or of the run after the reboot ("after_reboot").
plan_calls() {
    python3 -c '
import json, sys
plan = json.load(sys.stdin)
run = plan if sys.argv[1] == "calls" else (plan["after_reboot"] or {"calls": []})
print("\n".join("\x1f".join(call) for call in run["calls"]))' "$1"
}

# readable_calls: the recorded calls on standard input with blanks between their words, for
# people.
readable_calls() { tr '\037' ' '; }

# call TOOL ARG...: prints the call as the recorders write it.
call() { local IFS=$'\037'; echo "$*"; }

# take_plan HOST: hostprepctl's plan for the unit's options, taken before boot 1 while the host
# is down: plan_boot_1 and plan_boot_2 hold the calls it foresees, plan_exit its exit status.
take_plan() {
    local options json; plan_exit=0
    options=$(sed -n 's/^HOSTPREP_OPTIONS="\(.*\)"$/\1/p' "$(boot_host_root "$1")/etc/sysconfig/hostprep")
    # shellcheck disable=SC2086 # split into words, as the unit splits them
    json=$(boot_host_chroot "$1" hostprepctl plan $options --json) || plan_exit=$?
    plan_boot_1=$(plan_calls calls <<<"$json") || plan_boot_1="(no plan: $json)"
    plan_boot_2=$(plan_calls after_reboot <<<"$json") || plan_boot_2="(no plan: $json)"
    echo "  \$ hostprepctl plan $options --json (exit status $plan_exit); the calls it foresees in boot 1:"
    readable_calls <<<"$plan_boot_1" | boot_indent
    echo "  and in boot 2:"
    readable_calls <<<"$plan_boot_2" | boot_indent
}

# --- Looking at a host while it is down ----------------------------------------------------------

packages() { boot_host_chroot "$1" rpm -qa | sort; }
repositories() { boot_host_chroot "$1" dnf -q repolist --all; }
# enabled_units HOST: the units of this test that are enabled for multi-user.target.
enabled_units() {
    local wants unit; wants=$(boot_host_root "$1")/etc/systemd/system/multi-user.target.wants
    for unit in hostprep.service tinybeacon.service tinychime.service; do
        # A link names a path of the host, which may not resolve from outside it.
        if [ -e "$wants/$unit" ] || [ -L "$wants/$unit" ]; then echo "$unit"; fi
    done
}
images() {
    boot_throwaway_chroot "$(boot_host_root "$1")" "" \
        podman images --format '{{.Repository}}:{{.Tag}}'
}
status_of() { cat "$(boot_host_root "$1")$status_file" 2>/dev/null || echo "(no status file)"; }

# show_host HOST: what the account shows of a host that is down.
show_host() {
    echo '  $ rpm -qa | sort'; packages "$1" | boot_indent
    echo '  $ dnf repolist --all'; repositories "$1" | boot_indent
    echo '  enabled units (multi-user.target.wants):'; enabled_units "$1" | boot_indent
    echo '  $ podman images'; images "$1" | boot_indent
    echo "  \$ cat $status_file"; status_of "$1" | boot_indent
}

# snapshot HOST FILE: everything the checks compare, in one file.
snapshot() {
    { packages "$1"; echo ---; repositories "$1"
      echo ---; enabled_units "$1"; echo ---; images "$1"; } >"$2"
}

# --- Reading a boot ----------------------------------------------------------------------------

# hostprep_log HOST BOOT: hostprep's own lines in the journal of boot BOOT, the ones with its
# time stamp: with --verbose the tools' output shares its stream and its name there.
hostprep_log() {
    boot_host_journal "$1" -b "$(boot_host_boot_id "$1" "$2")" \
        _SYSTEMD_UNIT=hostprep.service SYSLOG_IDENTIFIER=hostprep -o cat |
        { grep -E '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ' || true; }
}
# unit_messages HOST BOOT: what systemd logged about hostprep.service in boot BOOT.
unit_messages() {
    boot_host_journal "$1" -b "$(boot_host_boot_id "$1" "$2")" UNIT=hostprep.service -o cat
}
# unit_field HOST BOOT UNIT FIELD: a field of UNIT in the probe's report of boot BOOT.
unit_field() {
    boot_host_report "$1" "$2" | awk -v unit="unit=$3" -v field="$4" '
        $1 == unit { for (i = 2; i <= NF; i++) if (index($i, field "=") == 1) print substr($i, length(field) + 2) }'
}
# unit_ran_in HOST UNIT BOOT: whether UNIT recorded a run in boot BOOT.
unit_ran_in() {
    grep -qx "$2 ran in boot $(boot_host_boot_id "$1" "$3")" \
        "$(boot_host_root "$1")/var/lib/sandbox-demo/unit-runs" 2>/dev/null
}
# runs_of HOST UNIT: the boots (numbers) in which UNIT ran, for the account.
runs_of() {
    local boot list=
    for boot in $(seq "$(boot_host_boot_count "$1")"); do
        unit_ran_in "$1" "$2" "$boot" && list+=" $boot"
    done
    echo "${list:- none}"
}

has_line() { grep -qxF "$2" <<<"$1"; }
has_no_line_matching() { ! grep -qE "$2" <<<"$1"; }
# host_flag_is HOST GROUP.KEY VALUE: whether the flag in the host's status file is VALUE.
host_flag_is() { status_flag_is "$(boot_host_root "$1")$status_file" "$2" "$3"; }
every_flag_is() {
    local flag
    for flag in rpm_repositories.add rpm_repositories.remove rpm_packages.update \
        rpm_packages.override rpm_packages.install rpm_packages.uninstall \
        systemd_units.enable systemd_units.disable docker_images.pull; do
        host_flag_is "$1" "$flag" "$2" || return 1
    done
}
# repo_is HOST ID enabled|disabled: whether the host's dnf counts repository ID among those (dnf 4
# keeps the state in the .repo file, dnf 5 in its override file).
repo_is() {
    boot_host_chroot "$1" dnf -q repolist "--$3" | awk 'NR > 1 { print $1 }' | grep -qx "$2"
}
installed_as() { packages "$1" | grep -qx "$2"; }
not_installed() { ! packages "$1" | grep -q "^$2-[0-9]"; }
unit_enabled() { enabled_units "$1" | grep -qx "$2"; }
image_present() { images "$1" | grep -qx "127.0.0.1:5000/$2"; }
same_file() { cmp -s "$1" "$2"; }

# show_log HOST BOOT: prints hostprep's log lines of boot BOOT so far; leaves them in the
# global log, without the time stamps, for the checks.
show_log() {
    local stamped
    stamped=$(hostprep_log "$1" "$2")
    log=$(cut -c21- <<<"$stamped")
    echo "  hostprep's log in boot $2 (from the host's journal):"
    boot_indent <<<"$stamped"
}

# show_calls HOST BOOT: prints the host tools that hostprep called in boot BOOT; leaves them in
# the global calls, as recorded, for the checks.
# calls_but_shutdown_question CALLS: CALLS without a last `systemctl list-jobs` right after
# `systemctl reboot`: hostprep's question whether the shutdown is under way, which it asks only
# when systemd stops it for the reboot before the command returns (a loaded host's race, which no
# plan can foresee).
calls_but_shutdown_question() {
    local asked; asked="$(call systemctl reboot)"$'\n'"$(call systemctl list-jobs --no-legend --no-pager)"
    if [ "$(tail -n 2 <<<"$1")" = "$asked" ]; then
        sed '$d' <<<"$1"
    else
        echo "$1"
    fi
}

show_calls() {
    calls=$(boot_host_calls "$1")
    echo "  host tools that hostprep called in boot $2 (recorded on the host):"
    readable_calls <<<"$calls" | boot_indent
}

# checks [TITLE] / checks_done: a group of checks, closed by its count.
checks() {
    [ -z "${1:-}" ] || echo "  $1:"
    group_passed=$CHECKS_PASSED group_failed=$CHECKS_FAILED
}
checks_done() {
    echo "  ($((CHECKS_PASSED - group_passed)) passed, $((CHECKS_FAILED - group_failed)) failed)"
}

# --- The cycle ---------------------------------------------------------------------------------

# boot_one HOST BOOT: boots HOST once; prints the boot's first line.
boot_one() {
    boot_host_start "$1" "$netns"
    boot_say "Boot $2 of host '$1' (machine $(boot_host_machine "$1")): init running," \
        "nspawn pid $(cat "$(boot_host_dir "$1")/nspawn.pid")"
}

# wait_for_reboot_delay HOST: returns once hostprep logs that it waits before rebooting, once
# the host is down, or after two minutes.
wait_for_reboot_delay() {
    wait_until 120 waits_for_reboot_or_is_down "$1" || true
}
# waits_for_reboot_or_is_down HOST: whether hostprep has logged its wait, or the host is down.
waits_for_reboot_or_is_down() {
    boot_host_journal "$1" SYSLOG_IDENTIFIER=hostprep -o cat 2>/dev/null |
        grep -q '^.\{20\}Waiting ' || ! boot_host_is_running "$1"
}

# settle_and_power_off HOST BOOT [measure]: waits for the probe's report, shows it (and with
# "measure", the boot's figures), powers the host off and waits for nspawn.
settle_and_power_off() {
    if boot_host_wait_ready "$1" 120; then
        [ "${3:-}" != measure ] || measure_boot "$1" "$2" "once it settled"
        boot_say "Boot $2 settled: $(boot_host_report "$1" "$2" | grep -E '^system_state' )," \
            "hostprep.service: $(unit_field "$1" "$2" hostprep.service Result)," \
            "exit status $(unit_field "$1" "$2" hostprep.service ExecMainStatus); powering off"
        boot_host_poweroff "$1"
    else
        boot_say "Boot $2 did not settle within two minutes; stopping the host"
    fi
    boot_host_wait "$1" 120 || true
    boot_say "Boot $2 ended: nspawn exit status $BOOT_EXIT_STATUS"
}

run_boot_1() {
    local t0=$SECONDS
    boot_one cycle 1
    wait_for_reboot_delay cycle
    measure_boot cycle 1 "while hostprep waits to reboot"
    local state_in_wait=$system_state target_in_wait=$target_state
    show_log cycle 1
    boot_say "hostprep waits one minute now, the reboot delay of --reboot 1 in" \
        "/etc/sysconfig/hostprep; then it runs 'systemctl reboot'"
    if [ -z "$demo" ] && [ -z "$dnf5_cache" ]; then
        echo
        boot_say "Meanwhile, the failure cycle on a second host"
        failure_cycle
        echo
        boot_say "Back to host 'cycle', still in its one-minute wait"
    fi
    boot_host_wait cycle 240 || true
    boot_say "Boot 1 ended after $((SECONDS - t0)) s: nspawn exit status $BOOT_EXIT_STATUS" \
        "(133: the host rebooted itself)"
    echo "  the last lines of boot 1's journal:"
    boot_host_journal cycle -b "$(boot_host_boot_id cycle 1)" -o cat | tail -n 3 | boot_indent
    log=$(hostprep_log cycle 1 | cut -c21-)
    show_calls cycle 1
    checks "checks after boot 1"
    check "hostprepctl plan, before boot 1, exited with 2: work pending" test "$plan_exit" = 2
    check "the calls of boot 1 are those of the plan, in order" \
        test "$(calls_but_shutdown_question "$calls")" = "$plan_boot_1"
    check "nspawn exited with 133: the host rebooted" test "$BOOT_EXIT_STATUS" = 133
    check "while hostprep waited, the system was still starting (its job not done)" \
        test "$state_in_wait" = starting
    check "while hostprep waited, multi-user.target was reached (the unit does not hold it up)" \
        test "$target_in_wait" = active
    check "hostprep enabled sandbox-extras" has_line "$log" "Repository 'sandbox-extras' enabled!"
    check "hostprep disabled sandbox-testing" has_line "$log" "Repository 'sandbox-testing' disabled!"
    check "hostprep updated the system" has_line "$log" "System updated!"
    check "hostprep swapped tinyedit-classic for tinyedit-modern" \
        has_line "$log" "Package 'tinyedit-modern' installed!"
    check "hostprep installed tinynotes, tinyweather and tinybeacon" \
        has_line "$log" "All packages successfully installed."
    check "hostprep removed tinylegacy" \
        has_line "$log" "Packages successfully uninstalled: 'tinylegacy'."
    check "hostprep waited one minute before the reboot" \
        has_line "$log" "Waiting 1 minutes before rebooting."
    check "hostprep logged no error" has_no_line_matching "$log" 'Error'
    check "no unit or image work before the reboot" \
        has_no_line_matching "$log" "^(Enabling|Disabling|Pulling|Status:)"
    check "hostprep ran the real 'systemctl reboot'" has_line "$calls" "$(call systemctl reboot)"
    check "rpm: tinyclock updated to 1.1 (sandbox-testing's 1.2 was disabled first)" \
        installed_as cycle tinyclock-1.1-1.noarch
    check "rpm: tinyedit-modern 2.0 in place of tinyedit-classic" \
        installed_as cycle tinyedit-modern-2.0-1.noarch
    check "rpm: tinyedit-classic is gone" not_installed cycle tinyedit-classic
    check "rpm: tinynotes installed" installed_as cycle tinynotes-1.0-1.noarch
    check "rpm: tinyweather installed (from sandbox-extras)" \
        installed_as cycle tinyweather-1.0-1.noarch
    check "rpm: tinybeacon installed" installed_as cycle tinybeacon-1.0-1.noarch
    check "rpm: tinylegacy is gone" not_installed cycle tinylegacy
    check "dnf repolist: sandbox-extras enabled" repo_is cycle sandbox-extras enabled
    check "dnf repolist: sandbox-testing disabled" repo_is cycle sandbox-testing disabled
    check "status file: the reboot is recorded" host_flag_is cycle system.rebooted true
    check "status file: the packages are recorded" host_flag_is cycle rpm_packages.install true
    check "status file: units and images are not" host_flag_is cycle systemd_units.enable false
    check "tinychime.service (enabled beforehand) ran in boot 1" unit_ran_in cycle tinychime 1
    checks_done
    packages cycle >"$work/packages-after-boot-1"
}

run_boot_2() {
    boot_one cycle 2
    settle_and_power_off cycle 2
    show_log cycle 2
    show_calls cycle 2
    checks "checks after boot 2"
    check "the calls of boot 2 are those the plan foresaw after the reboot" test "$calls" = "$plan_boot_2"
    check "nspawn exited with 0: powered off" test "$BOOT_EXIT_STATUS" = 0
    check "hostprep.service succeeded (exit status 0)" \
        test "$(unit_field cycle 2 hostprep.service Result)/$(unit_field cycle 2 hostprep.service ExecMainStatus)" = success/0
    check "no package work and no second reboot" has_no_line_matching "$log" "$package_lines"
    check "hostprep called no dnf, no rpm and no 'systemctl reboot'" \
        has_no_line_matching "$calls" "^(dnf|rpm)"$'\037'"|^$(call systemctl reboot)"
    check "the real 'systemctl enable tinybeacon.service' ran" \
        has_line "$calls" "$(call systemctl enable tinybeacon.service)"
    check "the real 'systemctl disable tinychime.service' ran" \
        has_line "$calls" "$(call systemctl disable tinychime.service)"
    check "the real 'docker pull $image' ran" has_line "$calls" "$(call docker pull "$image")"
    check "hostprep logged no error" has_no_line_matching "$log" 'Error'
    check "the status report shows every flag true and ends with Done!" \
        test "$(grep -c ': true$' <<<"$log")/$(tail -1 <<<"$log")" = "9/Done!"
    check "tinybeacon.service is linked in multi-user.target.wants" unit_enabled cycle tinybeacon.service
    check "tinychime.service is no longer linked there" \
        eval '! unit_enabled cycle tinychime.service'
    check "the host's container storage holds 127.0.0.1:5000/$image" image_present cycle "$image"
    check "status file: every flag true" every_flag_is cycle true
    check "the packages are as after boot 1" packages_same_as cycle "$work/packages-after-boot-1"
    checks_done
    status_of cycle >"$work/status-after-boot-2"
}
packages_same_as() { packages "$1" | cmp -s - "$2"; }

run_boot_3() {
    boot_one cycle 3
    settle_and_power_off cycle 3 measure
    local state_settled=$system_state
    show_log cycle 3
    show_calls cycle 3
    echo "  units that ran, by boot: tinybeacon:$(runs_of cycle tinybeacon)," \
        "tinychime:$(runs_of cycle tinychime)"
    checks "checks after boot 3"
    check "nspawn exited with 0: powered off" test "$BOOT_EXIT_STATUS" = 0
    check "hostprep.service succeeded (exit status 0)" \
        test "$(unit_field cycle 3 hostprep.service Result)/$(unit_field cycle 3 hostprep.service ExecMainStatus)" = success/0
    check "the converged host is running" test "$state_settled" = running
    check "hostprep called no tool" test -z "$calls"
    check "hostprep did no task (only the already-disabled line and the report)" \
        has_no_line_matching "$log" "$package_lines|^(Enabling|Disabling|Pulling)"
    check "the status file is unchanged" same_file <(status_of cycle) "$work/status-after-boot-2"
    check "tinybeacon.service (enabled in boot 2) ran in boot 3" unit_ran_in cycle tinybeacon 3
    check "tinybeacon.service did not run before boot 3" \
        eval '! unit_ran_in cycle tinybeacon 1 && ! unit_ran_in cycle tinybeacon 2'
    check "tinychime.service (disabled in boot 2) did not run in boot 3" \
        eval '! unit_ran_in cycle tinychime 3'
    check "tinybeacon.service finished successfully in boot 3" \
        test "$(unit_field cycle 3 tinybeacon.service Result)" = success
    checks_done
}

# --- Measuring a boot ---------------------------------------------------------------------------

# measure_boot HOST BOOT WHEN: prints what `systemctl is-system-running` and `systemd-analyze
# critical-chain` say in the running host at this moment, with the states of hostprep.service and
# multi-user.target and the job queue; keeps the system's state in the global system_state and
# multi-user.target's in target_state. Each command runs inside the host for a moment (nsenter).
measure_boot() {
    local init; init=$(cat "$(boot_host_dir "$1")/init.pid")
    inside() { timeout 20 nsenter -t "$init" -m -p -- env -i PATH="$BOOT_INSIDE_PATH" SYSTEMD_COLORS=0 "$@" 2>&1; }
    system_state=$(inside systemctl is-system-running || true)
    echo "  measured in boot $2, $3:"
    echo "    \$ systemctl is-system-running"
    boot_indent <<<"$system_state" | sed 's/^/  /'
    local unit
    for unit in hostprep.service multi-user.target; do
        echo "    \$ systemctl show -p ActiveState -p SubState $unit"
        { inside systemctl show -p ActiveState -p SubState "$unit" || true; } | boot_indent | sed 's/^/  /'
    done
    target_state=$(inside systemctl show -p ActiveState --value multi-user.target || true)
    echo "    \$ systemctl list-jobs"
    { inside systemctl list-jobs --no-pager || true; } | boot_indent | sed 's/^/  /'
    echo "    \$ systemd-analyze critical-chain multi-user.target hostprep.service"
    { inside systemd-analyze critical-chain --no-pager multi-user.target hostprep.service || true; } |
        boot_indent | sed 's/^/  /'
}

# --- The failure cycle -------------------------------------------------------------------------

# trouble_boot BOOT WHAT [NSPAWN_ARG...]: boots host 'trouble' once, waits until it settles, shows
# hostprep's lines and calls, and powers it off; WHAT says what the boot shows.
trouble_boot() {
    local boot=$1 what=$2; shift 2
    boot_host_start trouble "$netns" "$@"
    boot_say "Boot $boot of host 'trouble': $what"
    settle_and_power_off trouble "$boot"
    show_log trouble "$boot"
    show_calls trouble "$boot"
    echo "  what systemd logged about hostprep.service:"
    unit_messages trouble "$boot" | boot_indent
}

# tool_output_in_journal HOST BOOT: whether the output of the tool that failed in boot BOOT is
# among hostprep.service's lines of the journal.
tool_output_in_journal() {
    boot_host_journal "$1" -b "$(boot_host_boot_id "$1" "$2")" _SYSTEMD_UNIT=hostprep.service -o cat |
        grep -q "nosuch.service"
}

# has_no_status_file HOST: whether the host's status file is missing.
has_no_status_file() { [ ! -e "$(boot_host_root "$1")$status_file" ]; }
unit_state_is() {
    test "$(unit_field "$1" "$2" hostprep.service ActiveState)/$(unit_field "$1" "$2" hostprep.service Result)" = "$3"
}

# The failure cycle on host 'trouble', in three scenarios: a configuration with misspelt keys fails
# in the unit's check step; a run in which tools fail ends with exit status 1 and its failure lines
# are the journal's errors; the kernel command line and the disable file switch the unit off.
failure_cycle() {
    boot_say "Host 'trouble': provisioned the same way"
    # Misspelt keys (rpm_package, systemd_unit), which hostprep itself passes over: without the
    # check step a boot would update and reboot the host on what is left, the variant alone.
    # Written here, not as a file of the tree, whose configurations must all pass the schema.
    printf '%s\n' '# misspelt keys' '#' '#' 'variant: fedora' 'version: 1.0' 'rpm_package:' \
        '  install:' '    - tinynotes' 'systemd_unit:' '  enable:' '    - tinychime.service' \
        >"$work/misspelt.yaml"
    provision trouble "$work/misspelt.yaml"
    misspelt_config_scenario
    echo
    failing_tools_scenario
    echo
    switched_off_scenario
}

# misspelt_config_scenario: boot 1 of host 'trouble', provisioned with misspelt keys: the unit
# fails in its check step and the host is unchanged.
misspelt_config_scenario() {
    snapshot trouble "$work/trouble-before"
    trouble_boot 1 "a configuration with misspelt keys (rpm_package, systemd_unit)"
    local check_lines
    check_lines=$(boot_host_journal trouble -b "$(boot_host_boot_id trouble 1)" \
        _SYSTEMD_UNIT=hostprep.service SYSLOG_IDENTIFIER=hostprepctl -o cat)
    echo "  the check step's lines in the journal:"; boot_indent <<<"$check_lines"
    snapshot trouble "$work/trouble-after"
    checks "checks of the misspelt configuration"
    check "hostprep.service failed" unit_state_is trouble 1 failed/exit-code
    check "the journal names the misspelt rpm_package with its file, line and column" has_line \
        "$check_lines" '/etc/hostprep/hostprep.yaml:6:1: error: unknown key "rpm_package"; did you mean "rpm_packages"?'
    check "the journal names the misspelt systemd_unit" has_line "$check_lines" \
        '/etc/hostprep/hostprep.yaml:9:1: error: unknown key "systemd_unit"; did you mean "systemd_units"?'
    check "hostprep did not run (no line of its own)" test -z "$log"
    check "no host tool was called" test -z "$calls"
    check "no status file was written" has_no_status_file trouble
    check "packages, repositories, enabled units and images unchanged" \
        same_file "$work/trouble-before" "$work/trouble-after"
    checks_done
}

# failing_tools_scenario: boot 2 of host 'trouble', on tests/boot/failing.yaml with the package
# work and the reboot recorded beforehand: tools fail beside ones that work.
failing_tools_scenario() {
    local root; root=$(boot_host_root trouble)
    cp "$here/failing.yaml" "$root/etc/hostprep/hostprep.yaml"
    mkdir -p "$root$(dirname "$status_file")"
    printf '%s\n' 'system:' '    deployed_at: "2026-01-01T00:00:00Z"' '    rebooted: true' \
        'rpm_repositories:' '    add: true' '    remove: true' 'rpm_packages:' '    update: true' \
        '    override: true' '    install: true' '    uninstall: true' 'systemd_units:' \
        '    enable: false' '    disable: false' 'docker_images:' '    pull: false' >"$root$status_file"
    trouble_boot 2 "tests/boot/failing.yaml: a unit and an image that fail beside ones that work (the package work and the reboot recorded beforehand)"
    local errors expected_errors
    # Without the time stamps of hostprep's lines. Besides hostprep's failure lines: systemd's about
    # the unit, and systemctl's own message. systemctl, seeing the journal, sends that one straight
    # to journald, which counts it to the unit only when it still finds the short-lived sender in
    # the unit's cgroup; so it may or may not be listed, and the comparison leaves it out.
    local systemctl_reason="Failed to enable unit: Unit file nosuch.service does not exist."
    errors=$(boot_host_journal trouble -b "$(boot_host_boot_id trouble 2)" -u hostprep.service -p err -o cat |
        sed -E 's/^[0-9]{4}\/[0-9]{2}\/[0-9]{2} [0-9:]{8} //')
    expected_errors=$(printf '%s\n' "Error enabling systemd unit: exit status 1" \
        "Error pulling Docker image: exit status 125" \
        "Failed to start hostprep.service - Bring the host to the state declared in /etc/hostprep/hostprep.yaml.")
    echo "  \$ journalctl -b -u hostprep -p err (hostprep's time stamps cut)"; boot_indent <<<"$errors"
    checks "checks of the failing run"
    check "hostprep.service failed" unit_state_is trouble 2 failed/exit-code
    check "hostprep exited with status 1" \
        test "$(unit_field trouble 2 hostprep.service ExecMainStatus)" = 1
    check "the run went on to its report" test "$(tail -1 <<<"$log")" = "Done!"
    check "the unit task is recorded (tinychime.service was enabled)" \
        host_flag_is trouble systemd_units.enable true
    check "the image task is recorded (tinyweather-api was pulled)" \
        host_flag_is trouble docker_images.pull true
    check "journalctl -u hostprep -p err lists hostprep's two failure lines and the unit's failure, and nothing else but systemctl's reason" \
        test "$(grep -vxF "$systemctl_reason" <<<"$errors")" = "$expected_errors"
    check "the tools' own output is in the journal (--verbose)" tool_output_in_journal trouble 2
    checks_done

}

# switched_off_scenario: boots 3 and 4 of host 'trouble', with no status file: the kernel command
# line's hostprep.disable, then the file /etc/hostprep/disabled, each skip the unit.
switched_off_scenario() {
    local root; root=$(boot_host_root trouble)
    rm -f "$root$status_file"
    trouble_boot 3 "hostprep.disable on the kernel command line, no status file (a run would update and reboot)" \
        hostprep.disable
    checks "checks of the kernel command line switch"
    check "hostprep.service was skipped, not failed" unit_state_is trouble 3 inactive/success
    check "systemd names the condition" eval \
        'unit_messages trouble 3 | grep -q "ConditionKernelCommandLine=!hostprep.disable"'
    check "hostprep did not run" test -z "$log"
    check "no status file was written" has_no_status_file trouble
    checks_done

    echo
    touch "$root/etc/hostprep/disabled"
    trouble_boot 4 "the file /etc/hostprep/disabled"
    rm "$root/etc/hostprep/disabled"
    checks "checks of the disable file"
    check "hostprep.service was skipped, not failed" unit_state_is trouble 4 inactive/success
    check "systemd names the condition" eval \
        'unit_messages trouble 4 | grep -q "ConditionPathExists=!/etc/hostprep/disabled"'
    check "hostprep did not run" test -z "$log"
    check "no status file was written" has_no_status_file trouble
    checks_done
}

# --- Main -----------------------------------------------------------------------------------------

main() {
    boot_say "The booted-host test of hostprep; work folder $work"
    [ -n "$rpm" ] || build_rpm
    boot_say "Building the sandbox's packages and repositories"
    boot_repos_build
    boot_netns_new; netns=$BOOT_NETNS
    boot_registry_start "$netns"
    boot_image_push "$netns" "$image"
    boot_say "Local registry on 127.0.0.1:5000 in a private network namespace," \
        "holding $image (made on the spot)"
    boot_say "Host 'cycle': a root of its own; hostprep from $(basename "$rpm") with dnf;" \
        "examples/hostprep.yaml as /etc/hostprep/hostprep.yaml"
    provision cycle "$config"
    echo "  /etc/sysconfig/hostprep (from the RPM): $(grep "^HOSTPREP_OPTIONS" "$(boot_host_root cycle)/etc/sysconfig/hostprep")"
    boot_say "The host before:"
    show_host cycle
    take_plan cycle
    echo
    local cycle_start=$SECONDS
    run_boot_1
    echo
    run_boot_2
    echo
    run_boot_3
    local cycle_time=$((SECONDS - cycle_start))
    echo
    boot_say "The host after:"
    show_host cycle
    echo
    boot_say "One full cycle (three boots) took $cycle_time s"
    boot_session_end
    checks
    boot_leftovers_check
    checks_done
    echo "booted host: $CHECKS_PASSED passed, $CHECKS_FAILED failed, in $SECONDS s"
    [ "$CHECKS_FAILED" -eq 0 ]
}

main
