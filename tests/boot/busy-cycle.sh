#!/usr/bin/env bash
# A measurement, not part of CI: the three-boot cycle (boot-test.sh's host 'cycle') on a busy
# machine, counting hostprep's reboots per cycle. Each cycle is a host of its own; all of them
# boot at once, which is itself load, beside a bounded load generator (busy loops), all on the
# same CPUs. A host that converges after exactly one reboot is the right cycle; a second reboot
# is the race of a shutdown that stops hostprep before `systemctl reboot` returns.
#
# Usage: busy-cycle.sh [--cycles N] [--load WORKERS] [--cpus LIST] LABEL=RPM...
#   LABEL=RPM   a build of hostprep to measure, its binary RPM: N cycles each, all booted together
#   --cycles N  cycles per build (default 10)
#   --load W    busy loops beside the hosts (default 8), ended after 15 minutes at the latest
#   --cpus L    the CPUs (taskset list) of the hosts and the load (default: all)
# Prints one line per boot of every cycle and a summary per build: cycles, reboots per cycle,
# cycles with exactly one reboot, unit exits. Exits 0 when every cycle of every build rebooted
# exactly once, 1 otherwise, 77 where the machine refuses the booted host.
# Takes about four minutes for 2 x 20 cycles: provisioning, the one-minute reboot delay, boots.
# As measured:
#   bash tests/boot/busy-cycle.sh --cycles 20 --load 12 --cpus 0-3 before=MAIN.rpm after=THIS.rpm
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
boot_enter_private_mounts "$@"
# shellcheck source=cycle-lib.sh
. "$here/cycle-lib.sh"

cycles=10 load=8 cpus='' builds=()
while [ $# -gt 0 ]; do
    case $1 in
        --cycles) cycles=$2; shift 2 ;;
        --load) load=$2; shift 2 ;;
        --cpus) cpus=$2; shift 2 ;;
        *=*) builds+=("$1"); shift ;;
        *) echo "usage: busy-cycle.sh [--cycles N] [--load W] [--cpus LIST] LABEL=RPM..." >&2; exit 2 ;;
    esac
done
[ ${#builds[@]} -gt 0 ] || { echo "busy-cycle: name at least one LABEL=RPM" >&2; exit 2; }
if [ -n "$cpus" ]; then taskset -pc "$cpus" $$ >/dev/null; fi

BOOT_PROBE_UNITS=(hostprep.service)
boot_require_machine
boot_session_begin busy "busy cycle"

main() {
    boot_say "Busy cycle: ${#builds[@]} build(s) x $cycles cycles, $load busy loops, CPUs ${cpus:-all}; work folder $work"
    cycle_prepare
    local build label rpm cycle host hosts=()
    for build in "${builds[@]}"; do
        label=${build%%=*} rpm=$(realpath "${build#*=}")
        for cycle in $(seq "$cycles"); do
            host=$label-$cycle
            cycle_provision "$host" "$rpm"
            hosts+=("$host")
        done
        boot_say "Provisioned $cycles hosts with $(basename "$rpm") ($label)"
    done
    cycle_load_start 900 "$load"
    boot_say "Load: $load busy loops; uptime: $(uptime)"
    local pids=()
    for host in "${hosts[@]}"; do
        cycle_until_converged "$host" 5 >"$(boot_host_dir "$host")/cycle.out" 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    boot_say "All cycles ended; uptime: $(uptime)"
    local all_once=1
    for build in "${builds[@]}"; do
        label=${build%%=*}
        local once=0 total=0 exits=""
        for cycle in $(seq "$cycles"); do
            host=$label-$cycle
            echo "  $host:"; sed 's/^/    /' "$(boot_host_dir "$host")/cycle.out"
            local summary reboots
            summary=$(tail -1 "$(boot_host_dir "$host")/cycle.out")
            reboots=$(sed -n 's/.*reboots=\([0-9]*\).*/\1/p' <<<"$summary")
            total=$((total + ${reboots:-0}))
            if [ "${reboots:-}" = 1 ] && [[ $summary == *converged=yes* ]]; then once=$((once + 1)); fi
            exits+=" $(sed -n '1s/.*unit_exit=\([^ ]*\).*/\1/p' "$(boot_host_dir "$host")/cycle.out")"
        done
        echo "$label: $cycles cycles, $total reboots ($(awk -v t="$total" -v n="$cycles" 'BEGIN { printf "%.2f", t / n }') per cycle)," \
            "$once of $cycles with exactly one reboot; hostprep.service's exit in boot 1:$exits"
        [ "$once" -eq "$cycles" ] || all_once=
    done
    boot_session_end
    [ -n "$all_once" ]
}

main
