#!/usr/bin/env bash
# hostprep on booted hosts whose first-boot configuration comes from cloud-init user-data: the
# real cloud-init of the machine's Debian archive, installed into each host's root only, with a
# NoCloud seed. Every host writes examples/hostprep.yaml as /etc/hostprep/hostprep.yaml from its
# user-data and has a user script in runcmd that must not be cut off by hostprep's reboot.
#
#   Variant A, hostprep.service enabled in the image:
#     host 'plain'     write_files; its runcmd takes 70 s, longer than hostprep's reboot delay
#     host 'deferred'  write_files with "defer: true", which lands in cloud-init's final stage,
#                      after the shipped comments-only file would have skipped the unit
#   Variant B, host 'enabled': the image has the unit disabled; runcmd enables it with
#                      systemctl enable --now --no-block hostprep.service, then runs 20 s more
#   Each of them must converge in its first two boots: boot 1 does the package work and reboots,
#   boot 2 the units and the image.
#   The image case, once 'enabled' has converged: host 'copy' is its root with an empty
#   /etc/machine-id, as images are captured, and new user-data (a new instance-id, another
#   configuration). The copy must say once that
#   the status file was another machine's, keep it aside and converge on its own configuration
#   in two boots; meanwhile 'enabled', booted a third time, must call no tool.
#
# Usage: cloud-test.sh [--keep] --rpm HOSTPREP_RPM|FOLDER
# The hosts boot in parallel. Exits 0 when every check passed, 1 when one failed, 77 (skipped)
# when the machine refuses the booted host or cloud-init's packages cannot be fetched.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
boot_enter_private_mounts "$@"

rpm=
while [ $# -gt 0 ]; do
    case $1 in
        --keep) BOOT_KEEP_WORK=1; shift ;;
        --rpm) rpm=$(realpath "${2:?--rpm needs a file or a folder}"); shift 2 ;;
        *) echo "usage: cloud-test.sh [--keep] --rpm HOSTPREP_RPM|FOLDER" >&2; exit 2 ;;
    esac
done
rpm=$(boot_rpm_of "$rpm") || exit 1

config=$top/examples/hostprep.yaml
image=tinyweather-api:1.0
status_file=/var/lib/hostprep/hostprep-status.yaml
tools=(dnf rpm systemctl docker)
variants=(plain deferred enabled)
BOOT_PROBE_UNITS=(hostprep.service cloud-final.service)

boot_require_machine
boot_session_begin cloud "cloud-init test"

# cloud_skip REASON...: ends the test as skipped, saying why.
cloud_skip() {
    echo "cloud-init test: $*" >&2
    exit 77
}

# --- cloud-init into a host's root ----------------------------------------------------------------

# fetch_cloud_init: downloads into the work folder's debs/ the packages that cloud-init needs and
# the machine lacks, from the machine's own apt sources. Left out: eject, fdisk, gdisk and
# isc-dhcp-client, which would upgrade util-linux and which NoCloud in a container does not use.
fetch_cloud_init() {
    command -v apt-get >/dev/null || cloud_skip "apt-get is missing, so cloud-init cannot be fetched"
    local plan names=() name rest
    plan=$(apt-get install -s --no-install-recommends cloud-init 2>&1) ||
        cloud_skip "apt cannot plan an install of cloud-init: $(tail -n 1 <<<"$plan")"
    # "Inst NAME (VERSION ...)" for a new package; an upgrade names the installed version first,
    # in brackets.
    while read -r _ name rest; do
        case $rest in \[*) continue ;; esac
        case $name in eject | fdisk | gdisk | isc-dhcp-client) continue ;; esac
        names+=("$name")
    done < <(grep '^Inst ' <<<"$plan" || true)
    mkdir -p "$work/debs"
    [ ${#names[@]} -gt 0 ] || return 0
    (cd "$work/debs" && apt-get download "${names[@]}") >"$work/apt-download.log" 2>&1 ||
        cloud_skip "cloud-init's packages cannot be fetched: $(tail -n 1 "$work/apt-download.log")"
    boot_say "Fetched ${#names[@]} packages for cloud-init ($(du -sh "$work/debs" | cut -f1)):" \
        "${names[*]}"
}

# install_cloud_init HOST: installs the fetched packages into the host's root with its dpkg, and
# enables cloud-init's four units there (the hosts' "disable *" preset keeps dpkg from it).
install_cloud_init() {
    local host=$1 root; root=$(boot_host_root "$1")
    if compgen -G "$work/debs/*.deb" >/dev/null; then
        mkdir -p "$root/var/tmp/cloud-init-debs"
        cp "$work"/debs/*.deb "$root/var/tmp/cloud-init-debs/"
        boot_host_chroot "$host" sh -c \
            'DEBIAN_FRONTEND=noninteractive dpkg -i --force-depends /var/tmp/cloud-init-debs/*.deb' \
            >"$(boot_host_dir "$host")/dpkg.log" 2>&1
        rm -rf "$root/var/tmp/cloud-init-debs"
    fi
    boot_host_chroot "$host" systemctl enable cloud-init-local.service cloud-init.service \
        cloud-config.service cloud-final.service >/dev/null 2>&1
}

# seed HOST INSTANCE_ID: writes the host's NoCloud seed: meta-data with INSTANCE_ID, and the
# user-data read from standard input.
seed() {
    local dir; dir=$(boot_host_root "$1")/var/lib/cloud/seed/nocloud
    mkdir -p "$dir"
    echo "instance-id: $2" >"$dir/meta-data"
    cat >"$dir/user-data"
}

# config_file_entry FILE [deferred]: the write_files entry of /etc/hostprep/hostprep.yaml with
# FILE's content, as root's and read-only for others (hostprep refuses a configuration that
# others can change).
config_file_entry() {
    printf '  - path: /etc/hostprep/hostprep.yaml\n    owner: root:root\n    permissions: "0644"\n'
    [ "${2:-}" != deferred ] || printf '    defer: true\n'
    printf '    content: |\n'
    sed 's/^/      /' "$1"
}

# user_script SECONDS: the runcmd entry of a user script that runs SECONDS seconds and notes its
# start and its end in the journal (tag user-script) and its end in /var/lib/cloud-test.
user_script() {
    printf '  - [sh, -c, "logger -t user-script user script begins; sleep %s; mkdir -p /var/lib/cloud-test; touch /var/lib/cloud-test/user-script-ended; logger -t user-script user script ends"]\n' "$1"
}

# user_data VARIANT: the user-data of a variant's host.
user_data() {
    printf '#cloud-config\n# update-locale fails in a container, and cloud-config.service with it.\nlocale: false\n'
    echo "write_files:"
    case $1 in
        deferred) config_file_entry "$config" deferred ;;
        *) config_file_entry "$config" ;;
    esac
    echo "runcmd:"
    case $1 in
        plain) user_script 70 ;;
        deferred) user_script 20 ;;
        enabled)
            echo "  - [systemctl, enable, --now, --no-block, hostprep.service]"
            user_script 20 ;;
    esac
}

# --- Provisioning --------------------------------------------------------------------------------

# provision HOST VARIANT: a host with the sandbox's packages, tool-call recorders, tinychime
# enabled, hostprep installed with dnf (and enabled, but in variant B), cloud-init and the
# variant's seed. Its account goes to provision.log in the host's folder.
provision() {
    local host=$1 variant=$2
    boot_host_new "$host"
    boot_host_record_calls "$host" hostprep "${tools[@]}"
    boot_host_chroot "$host" systemctl enable tinychime.service
    boot_host_dnf_install "$host" "$base_rpm" "$rpm" >/dev/null
    [ "$variant" = enabled ] || boot_host_chroot "$host" systemctl enable hostprep.service
    install_cloud_init "$host"
    user_data "$variant" | seed "$host" "$host-1"
}

# provision_all: provisions every variant's host in parallel; fails when one of them failed.
provision_all() {
    local host pids=() failed=
    for host in "${variants[@]}"; do
        mkdir -p "$work/provision"
        (provision "$host" "$host") >"$work/provision/$host.log" 2>&1 &
        pids+=("$!")
    done
    for host in "${!pids[@]}"; do
        wait "${pids[$host]}" || { failed=1; sed 's/^/    /' "$work/provision/${variants[$host]}.log" >&2; }
    done
    [ -z "$failed" ] || boot_fail "provisioning a host failed"
}

# verify_boot HOST UNIT: what systemd-analyze verify says of UNIT and of the boot's transaction
# (multi-user.target) in the host's root, with the generators run: cloud-init's is what adds
# cloud-init.target to the boot. Its ds-identify's warnings about this chroot are left out.
verify_boot() {
    boot_host_chroot "$1" systemd-analyze verify --generators=yes "$2" multi-user.target 2>&1 |
        grep -vE 'ds-identify|^WARN: ' || true
}

# verify_with_default_dependencies HOST: verify_boot of a copy of the unit with the default
# dependencies, enabled in its place for that moment.
verify_with_default_dependencies() {
    local root wants; root=$(boot_host_root "$1"); wants=$root/etc/systemd/system/multi-user.target.wants
    sed 's/^DefaultDependencies=no$/DefaultDependencies=yes/' "$root/usr/lib/systemd/system/hostprep.service" \
        >"$root/etc/systemd/system/hostprep-defaults.service"
    mv "$wants/hostprep.service" "$wants/.hostprep.service.kept"
    ln -s /etc/systemd/system/hostprep-defaults.service "$wants/hostprep-defaults.service"
    verify_boot "$1" hostprep-defaults.service
    rm "$wants/hostprep-defaults.service" "$root/etc/systemd/system/hostprep-defaults.service"
    mv "$wants/.hostprep.service.kept" "$wants/hostprep.service"
}

# --- Booting -------------------------------------------------------------------------------------

# start HOST: boots HOST. A host whose /etc/machine-id is not set yet gets a new UUID from nspawn
# in each boot, as systemd draws a new ID in each boot until one is committed; without it, it
# would be this machine's own ID.
start() {
    local uuid=()
    [ -s "$(boot_host_root "$1")/etc/machine-id" ] || uuid=(--uuid="$(systemd-id128 new -u)")
    boot_host_start "$1" "$netns" "${uuid[@]}"
}

# reboot_boot HOST: one boot that must end with the host rebooting itself; notes its time and
# nspawn's exit status in the host's folder (outcome-N: "SECONDS STATUS").
reboot_boot() {
    local host=$1 dir t0=$SECONDS; dir=$(boot_host_dir "$1")
    start "$host"
    boot_host_wait "$host" 420 || true
    echo "$((SECONDS - t0)) $BOOT_EXIT_STATUS" >"$dir/outcome-$(boot_host_boot_count "$host")"
}

# settled_boot HOST: one boot that settles (the probe's report) and is then powered off; notes
# as reboot_boot does.
settled_boot() {
    local host=$1 dir t0=$SECONDS; dir=$(boot_host_dir "$1")
    start "$host"
    boot_host_wait_ready "$host" 240 || true
    boot_host_is_running "$host" && boot_host_poweroff "$host"
    boot_host_wait "$host" 120 || true
    echo "$((SECONDS - t0)) $BOOT_EXIT_STATUS" >"$dir/outcome-$(boot_host_boot_count "$host")"
}

# first_two_boots HOST: boot 1, which reboots, and boot 2, which settles.
first_two_boots() {
    reboot_boot "$1"
    cp "$(boot_host_root "$1")/var/lib/cloud/data/result.json" "$(boot_host_dir "$1")/cloud-result-1.json" \
        2>/dev/null || true
    settled_boot "$1"
}

# in_parallel FUNCTION HOST...: runs FUNCTION HOST for every HOST at once; returns when all ended.
in_parallel() {
    local function=$1 host pids=(); shift
    for host do
        ("$function" "$host") >"$(boot_host_dir "$host")/driver.log" 2>&1 &
        pids+=("$!")
    done
    for host in "${pids[@]}"; do wait "$host" || true; done
}

# --- Reading a host ------------------------------------------------------------------------------

outcome() { cat "$(boot_host_dir "$1")/outcome-$2" 2>/dev/null || echo "? none"; }
boot_seconds() { outcome "$1" "$2" | cut -d' ' -f1; }
exit_status_of() { outcome "$1" "$2" | cut -d' ' -f2; }
journal_of() { boot_host_journal "$1" -b "$(boot_host_boot_id "$1" "$2")" "${@:3}"; }

# hostprep_log HOST BOOT: hostprep's own lines of boot BOOT, without their time stamps.
hostprep_log() {
    journal_of "$1" "$2" _SYSTEMD_UNIT=hostprep.service SYSLOG_IDENTIFIER=hostprep -o cat |
        { grep -E '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ' || true; } | cut -c21-
}
# ctl_lines HOST BOOT: what the unit's hostprepctl steps said in boot BOOT.
ctl_lines() { journal_of "$1" "$2" SYSLOG_IDENTIFIER=hostprepctl -o cat; }

# line_of HOST BOOT PATTERN: the number of the first line of boot BOOT's whole journal that
# matches PATTERN (an extended regular expression), or 0.
line_of() {
    local found
    found=$(journal_of "$1" "$2" -o cat | grep -n -E "$3" | head -n 1 || true)
    echo "${found%%:*}" | grep . || echo 0
}

# comes_before HOST BOOT FIRST THEN: whether FIRST's line is in the journal of boot BOOT and
# THEN's after it.
comes_before() {
    local first later
    first=$(line_of "$1" "$2" "$3"); later=$(line_of "$1" "$2" "$4")
    [ "$first" -gt 0 ] && [ "$later" -gt "$first" ]
}

# seconds_into_boot HOST BOOT PATTERN: how many seconds after the first line of boot BOOT's
# journal the first line matching PATTERN came.
seconds_into_boot() {
    journal_of "$1" "$2" -o short-unix | awk -v pattern="$3" '
        NR == 1 { start = $1 }
        $0 ~ pattern { printf "%.1f\n", $1 - start; found = 1; exit }
        END { if (!found) print "?" }'
}

unit_field() {
    awk -v unit="unit=$3" -v field="$4" '
        $1 == unit { for (i = 2; i <= NF; i++) if (index($i, field "=") == 1) print substr($i, length(field) + 2) }' \
        "$(boot_host_dir "$1")/report-$2" 2>/dev/null
}
unit_result_is() { test "$(unit_field "$1" "$2" hostprep.service Result)/$(unit_field "$1" "$2" hostprep.service ExecMainStatus)" = "$3"; }

packages() { boot_host_chroot "$1" rpm -qa | sort; }
installed_as() { packages "$1" | grep -qx "$2"; }
not_installed() { ! packages "$1" | grep -q "^$2-[0-9]"; }
unit_enabled() {
    local link; link=$(boot_host_root "$1")/etc/systemd/system/multi-user.target.wants/$2
    [ -e "$link" ] || [ -L "$link" ]
}
unit_not_enabled() { ! unit_enabled "$@"; }
image_present() {
    boot_throwaway_chroot "$(boot_host_root "$1")" "" podman images --format '{{.Repository}}:{{.Tag}}' |
        grep -qx "127.0.0.1:5000/$2"
}
status_of() { cat "$(boot_host_root "$1")$status_file" 2>/dev/null || echo "(no status file)"; }
# flags_true HOST GROUP.KEY...: whether each flag is true in the host's status file.
flags_true() {
    local host=$1 flag; shift
    for flag do
        awk -v group="${flag%%.*}:" -v key="${flag#*.}:" '/^[^ ]/ { g = $1; next }
            g == group && $1 == key { print $2 }' "$(boot_host_root "$host")$status_file" | grep -qx true || return 1
    done
}
every_flag_true() {
    [ "$(grep -cE '^    [a-z_]+: true$' "$(boot_host_root "$1")$status_file" 2>/dev/null)" = 10 ]
}
machine_id() { cat "$(boot_host_root "$1")/etc/machine-id"; }
record_of() { cat "$(boot_host_root "$1")$status_file.machine-id" 2>/dev/null || echo "(no record)"; }
has_line() { grep -qxF "$2" <<<"$1"; }
has_line_matching() { grep -qE "$2" <<<"$1"; }
has_no_line_matching() { ! grep -qE "$2" <<<"$1"; }
call() { local IFS=$'\037'; echo "$*"; }
readable() { tr '\037' ' ' | boot_indent; }
cloud_errors_none() { python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["v1"]["errors"] != [])' "$1"; }
user_script_ended() { [ -e "$(boot_host_root "$1")/var/lib/cloud-test/user-script-ended" ]; }
same_file() { cmp -s "$1" "$2"; }

# The predicates of the checks: LOG is hostprep's log of a boot, CALLS the tools it called.
did_package_work_and_reboot() {
    has_line "$1" "All packages successfully installed." && has_line "$2" "$(call systemctl reboot)"
}
ended_well() { unit_result_is "$1" "$2" success/0 && test "$(exit_status_of "$1" "$2")" = 0; }
did_units_and_image() {
    has_line "$2" "$(call systemctl enable tinybeacon.service)" &&
        has_line "$2" "$(call docker pull "$image")" &&
        has_no_line_matching "$2" "^(dnf|rpm)"$'\037' && test "$(tail -n 1 <<<"$1")" = Done!
}
has_example_packages() {
    installed_as "$1" tinyweather-1.0-1.noarch && installed_as "$1" tinybeacon-1.0-1.noarch &&
        installed_as "$1" tinyedit-modern-2.0-1.noarch && not_installed "$1" tinylegacy
}
# has_units HOST ENABLED DISABLED: whether ENABLED is linked in multi-user.target.wants and
# DISABLED is not.
has_units() { unit_enabled "$1" "$2" && unit_not_enabled "$1" "$3"; }

# show_boot HOST BOOT: the account of one boot: its time, how it ended, when cloud-init's final
# stage and hostprep started, hostprep's and hostprepctl's lines, the tools it called.
show_boot() {
    local host=$1 boot=$2
    echo "  boot $boot: $(boot_seconds "$host" "$boot") s, nspawn exit status $(exit_status_of "$host" "$boot");" \
        "cloud-final.service finished $(seconds_into_boot "$host" "$boot" 'Finished cloud-final.service') s" \
        "and hostprep.service started $(seconds_into_boot "$host" "$boot" 'Starting hostprep.service') s into the boot"
    echo "    the unit's hostprepctl steps said:"; ctl_lines "$host" "$boot" | sed 's/^/  /' | boot_indent
    echo "    hostprep's log:"; hostprep_log "$host" "$boot" | sed 's/^/  /' | boot_indent
}

# --- The variants ----------------------------------------------------------------------------------

check_variant() {
    local host=$1 log1 log2 calls1 calls2
    echo
    boot_say "Host '$host':"
    log1=$(hostprep_log "$host" 1); log2=$(hostprep_log "$host" 2)
    show_boot "$host" 1
    calls1=$(cat "$(boot_host_dir "$host")/calls-1")
    echo "    host tools hostprep called:"; readable <<<"$calls1" | sed 's/^/  /'
    show_boot "$host" 2
    calls2=$(cat "$(boot_host_dir "$host")/calls-2")
    echo "    host tools hostprep called:"; readable <<<"$calls2" | sed 's/^/  /'
    echo "  checks:"
    check "boot 1 ended with the host rebooting itself (nspawn exit status 133)" \
        test "$(exit_status_of "$host" 1)" = 133
    check "cloud-init reported no error in boot 1 (result.json)" \
        cloud_errors_none "$(boot_host_dir "$host")/cloud-result-1.json"
    check "cloud-final.service finished before hostprep.service started" \
        comes_before "$host" 1 '^Finished cloud-final.service' '^Starting hostprep.service'
    check "the user script ended before hostprep.service started" \
        comes_before "$host" 1 '^user script ends$' '^Starting hostprep.service'
    check "the user script was not cut off (its end is on disk)" user_script_ended "$host"
    check "boot 1: the package work of the user's configuration, then the reboot" \
        did_package_work_and_reboot "$log1" "$calls1"
    check "boot 1: hostprepctl claim found no other machine's status file" \
        has_no_line_matching "$(ctl_lines "$host" 1)" "machine"
    check "boot 2: hostprep.service succeeded (exit status 0) and the host powered off" \
        ended_well "$host" 2
    check "boot 2: units and the image, no package work, Done!" \
        did_units_and_image "$log2" "$calls2"
    check "hostprep logged no error in either boot" has_no_line_matching "$log1$log2" Error
    check "converged: tinyweather, tinybeacon and tinyedit-modern installed, tinylegacy gone" \
        has_example_packages "$host"
    check "converged: tinybeacon.service enabled, tinychime.service not" \
        has_units "$host" tinybeacon.service tinychime.service
    check "converged: the image is in the host's container storage" image_present "$host" "$image"
    check "converged: every status flag true" every_flag_true "$host"
    check "the status file's record holds this host's machine ID" \
        test "$(record_of "$host")" = "$(machine_id "$host")"
}

# --- Main ----------------------------------------------------------------------------------------

main() {
    boot_say "The cloud-init test of hostprep; work folder $work"
    fetch_cloud_init
    boot_say "Building the sandbox's packages and repositories"
    boot_repos_build
    boot_netns_new; netns=$BOOT_NETNS
    boot_registry_start "$netns"
    boot_image_push "$netns" "$image"
    base_rpm=$(boot_base_package "$rpm")
    local t0=$SECONDS
    boot_say "Provisioning hosts ${variants[*]} in parallel: hostprep from $(basename "$rpm")," \
        "cloud-init in each root, a NoCloud seed"
    provision_all
    boot_say "Provisioned in $((SECONDS - t0)) s; the user-data of host 'enabled':"
    boot_indent <"$(boot_host_root enabled)/var/lib/cloud/seed/nocloud/user-data"

    echo "  with cloud-init's units in a host (host 'plain', down, the unit enabled):"
    local verified with_defaults
    verified=$(verify_boot plain hostprep.service)
    echo "  \$ systemd-analyze verify hostprep.service multi-user.target"; boot_indent <<<"$verified"
    check "systemd-analyze verify: nothing about hostprep or a cycle" \
        has_no_line_matching "$verified" "hostprep|cycle"
    with_defaults=$(verify_with_default_dependencies plain)
    check "the same with the default dependencies finds the cycle that DefaultDependencies=no avoids" \
        has_line_matching "$with_defaults" "ordering cycle"
    check "hostprep.service is disabled in the image of variant B" unit_not_enabled enabled hostprep.service

    t0=$SECONDS
    boot_say "Booting ${variants[*]} in parallel, two boots each"
    in_parallel first_two_boots "${variants[@]}"
    boot_say "Their first two boots took $((SECONDS - t0)) s"
    local host
    for host in "${variants[@]}"; do
        # The calls of both boots are in one log; hostprep's reboot call ends those of boot 1.
        awk -v reboot="$(call systemctl reboot)" -v dir="$(boot_host_dir "$host")" '
            { print > (dir "/calls-" (done ? 2 : 1)) } $0 == reboot { done = 1 }
            END { printf "" >> (dir "/calls-1"); printf "" >> (dir "/calls-2") }' \
            <(boot_host_calls "$host")
        check_variant "$host"
    done

    echo
    boot_say "The image case: host 'copy' is host 'enabled' as converged, with an empty machine ID" \
        "(its first boot makes one) and new user-data"
    local copy_config=$work/copy-config.yaml original_status=$work/enabled-status original_id
    printf '%s\n' 'variant: fedora' 'version: 1.0' 'rpm_packages:' '  install:' '    - tinylegacy' \
        'systemd_units:' '  enable:' '    - tinychime.service' '  disable:' '    - tinybeacon.service' \
        >"$copy_config"
    status_of enabled >"$original_status"
    cp "$(boot_host_root enabled)$status_file.machine-id" "$work/enabled-record"
    original_id=$(machine_id enabled)
    boot_host_copy enabled copy
    # As an image is captured: /etc/machine-id empty, so that the first boot makes a new ID, and no
    # D-Bus machine ID of its own, which systemd would take instead (this machine has one).
    : >"$(boot_host_root copy)/etc/machine-id"
    rm -f "$(boot_host_root copy)/var/lib/dbus/machine-id"
    { printf '#cloud-config\nlocale: false\nwrite_files:\n'; config_file_entry "$copy_config"
      echo "runcmd:"; user_script 5; } | seed copy copy-1
    echo "  the copy's configuration (from its user-data):"; boot_indent <"$copy_config"
    t0=$SECONDS
    boot_say "Booting 'copy' twice and, beside it, 'enabled' a third time"
    in_parallel image_case_boots copy enabled
    boot_say "That took $((SECONDS - t0)) s"
    local copy_calls original_calls claims copy_log1 copy_log2
    copy_calls=$(boot_host_calls copy); original_calls=$(boot_host_calls enabled)
    echo
    boot_say "Host 'copy' (machine $(machine_id copy); the original is $original_id):"
    show_boot copy 1
    show_boot copy 2
    echo "    host tools hostprep called in both boots:"; readable <<<"$copy_calls" | sed 's/^/  /'
    claims=$(boot_host_journal copy SYSLOG_IDENTIFIER=hostprepctl -o cat | grep -c "machine $original_id's" || true)
    copy_log1=$(hostprep_log copy 1); copy_log2=$(hostprep_log copy 2)
    echo "  checks:"
    check "boot 1 ended with the copy rebooting itself" test "$(exit_status_of copy 1)" = 133
    check "in both boots, the check step said once that the status file was machine $original_id's and the claim once that it kept it aside, both in boot 1" \
        said_once_in_boot_1 "$claims" "$original_id"
    check "the old status file is kept aside under the original's machine ID, as it was" \
        same_file "$original_status" "$(boot_host_root copy)$status_file.of-machine-$original_id"
    check "the copy's first boot made and committed a machine ID of its own" \
        new_machine_id copy "$original_id"
    check "the record beside the new status file holds the copy's machine ID" \
        test "$(record_of copy)" = "$(machine_id copy)"
    check "boot 2: hostprepctl said nothing of another machine (the ID did not change over the reboot)" \
        has_no_line_matching "$(ctl_lines copy 2)" machine
    check "boot 1: the copy's own package work (tinylegacy installed), then the reboot" \
        did_package_work_and_reboot "$copy_log1" "$copy_calls"
    check "boot 2: tinychime.service enabled, tinybeacon.service disabled, Done!" \
        did_copy_units "$copy_log2" "$copy_calls"
    check "boot 2: hostprep.service succeeded and the copy powered off" ended_well copy 2
    check "converged on its own configuration: tinylegacy installed" installed_as copy tinylegacy-1.0-1.noarch
    check "converged on its own configuration: tinychime.service enabled, tinybeacon.service not" \
        has_units copy tinychime.service tinybeacon.service
    check "the copy's new status file records its tasks: the update, the install, the reboot, the units" \
        flags_true copy system.rebooted rpm_packages.update rpm_packages.install systemd_units.enable \
        systemd_units.disable
    check "the copy's new status file is its own, made in its boot 1 (another deployed_at)" \
        test "$(grep deployed_at "$(boot_host_root copy)$status_file")" != "$(grep deployed_at "$original_status")"
    check "the copy's user script was not cut off" user_script_ended copy
    echo
    boot_say "Host 'enabled', the original, booted a third time:"
    show_boot enabled 3
    echo "    host tools hostprep called:"; readable <<<"$original_calls" | sed 's/^/  /'
    echo "  checks:"
    check "hostprep called no tool" test -z "$original_calls"
    check "hostprepctl said nothing of another machine" has_no_line_matching "$(ctl_lines enabled 3)" machine
    check "its status file is unchanged" same_file <(status_of enabled) "$original_status"
    check "its record is unchanged" same_file "$(boot_host_root enabled)$status_file.machine-id" "$work/enabled-record"
    check "hostprep.service succeeded and the host powered off" ended_well enabled 3

    boot_session_end
    echo
    boot_leftovers_check
    echo "cloud-init test: $CHECKS_PASSED passed, $CHECKS_FAILED failed, in $SECONDS s"
    [ "$CHECKS_FAILED" -eq 0 ]
}

# said_once_in_boot_1 COUNT ID: whether COUNT, the hostprepctl lines of the copy's two boots
# that name ID, is 2: the check step's and the claim's lines of boot 1.
said_once_in_boot_1() {
    local lines; lines=$(ctl_lines copy 1)
    test "$1" = 2 && has_line_matching "$lines" "is machine $2's" && has_line_matching "$lines" "was machine $2's, not this machine's .*: kept as "
}
# new_machine_id HOST OLD: whether the host's /etc/machine-id holds an ID, not OLD.
new_machine_id() {
    local id; id=$(machine_id "$1")
    [[ $id =~ ^[0-9a-f]{32}$ ]] && [ "$id" != "$2" ]
}
did_copy_units() {
    has_line "$2" "$(call systemctl enable tinychime.service)" &&
        has_line "$2" "$(call systemctl disable tinybeacon.service)" && test "$(tail -n 1 <<<"$1")" = Done!
}

# image_case_boots HOST: the copy boots twice; the original once.
image_case_boots() {
    if [ "$1" = copy ]; then first_two_boots copy; else settled_boot "$1"; fi
}

main
