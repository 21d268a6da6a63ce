#!/bin/sh
# Stand-in systemctl for a reboot that systemd carries out before `systemctl reboot` returns, as
# on a loaded host: the manager queues the reboot, starts stopping units, and hostprep.service,
# which conflicts with shutdown.target, is stopped with SIGTERM while the command still waits for
# its reply. It models the real command's two calls that hostprep makes here:
#   reboot     the request on its way: waits at systemctl.gate (a FIFO) when there is one; then
#              the manager has queued the reboot: its jobs are appended to "jobs"; then it waits
#              for its reply until a signal ends it (its pid is in systemctl.pid).
#   list-jobs  prints "jobs", the manager's job list as `systemctl list-jobs --no-legend` prints
#              it (JOB UNIT TYPE STATE), and exits 0; nothing when there is no such file. With a
#              file "unit-stopping" it is first sent SIGTERM, as systemd sends it to every process
#              of a unit that it stops, those started meanwhile included.
# Each call is appended to calls.log as "name<US>arg<US>arg..." (stand-in-tool.sh's format).
dir=${0%/*}; name=${0##*/}
{ printf '%s' "$name"; for a do printf '\037%s' "$a"; done; printf '\n'; } >>"$dir/calls.log"
case $1 in
reboot)
    if [ -p "$dir/$name.gate" ]; then read -r _ <"$dir/$name.gate"; fi
    printf '%s\n' '1209 reboot.target                        start waiting' \
        '1210 systemd-reboot.service               start waiting' \
        '1211 shutdown.target                      start waiting' \
        '1247 hostprep.service                     stop  running' >>"$dir/jobs"
    echo $$ >"$dir/$name.pid"
    # PATH holds the stand-ins alone. The wait is bounded, so a broken test leaves nothing behind.
    exec /bin/sleep 120
    ;;
list-jobs)
    if [ -e "$dir/unit-stopping" ]; then kill -s TERM $$; fi
    if [ -r "$dir/jobs" ]; then while IFS= read -r line; do printf '%s\n' "$line"; done <"$dir/jobs"; fi
    exit 0
    ;;
esac
exit 1
