#!/bin/sh
# Runs inside a booted host as boot-probe.service: waits until the boot has settled and every
# unit named in /etc/boot-probe.units has finished starting, then writes how the boot went to
# /var/lib/boot-probe/report, whole or not at all, for the harness to read from outside:
#   boot_id=ID
#   system_state=running|degraded|...
#   failed_units=UNIT...
#   unit=UNIT ActiveState=... SubState=... Result=... ExecMainStatus=... UnitFileState=...
# Its wait for the units is a loop of its own, not tests/support/checks.sh's wait_until: it runs
# inside the host under /bin/sh, and has no deadline, which the harness holds from outside
# (boot_host_wait_ready).
dir=/var/lib/boot-probe
units=$(cat /etc/boot-probe.units 2>/dev/null)
state=$(systemctl is-system-running --wait)
for unit in $units; do
    while :; do
        case $(systemctl show --value -p SubState "$unit") in
            start* | running | reload | stop* | auto-restart) sleep 0.2 ;;
            *) break ;;
        esac
    done
done
mkdir -p "$dir"
{
    echo "boot_id=$(cat /proc/sys/kernel/random/boot_id)"
    echo "system_state=$state"
    echo "failed_units=$(systemctl list-units --failed --plain --no-legend | awk '{ print $1 }' | tr '\n' ' ')"
    for unit in $units; do
        printf 'unit=%s' "$unit"
        systemctl show -p ActiveState -p SubState -p Result -p ExecMainStatus -p UnitFileState "$unit" |
            while IFS= read -r line; do printf ' %s' "$line"; done
        echo
    done
} >"$dir/report.new" && mv "$dir/report.new" "$dir/report"
