#!/usr/bin/env bash
# The half of the busy-dnf test that runs inside the sandbox (started by busy-dnf-test.sh).
# A second process holds dnf's own lock on the rpm database, taken through dnf's own lock code,
# while hostprep runs --install:
#   1. dnf as configured waits for the lock: hostprep waits with it, records nothing while the
#      lock is held, and installs and records once it is released;
#   2. dnf set to give up on a held lock (exit_on_lock) fails: hostprep records nothing, and the
#      next run, with the lock free, installs and records.
# Prints one line per check and a summary; exits 1 when a check failed.
set -uo pipefail

tools=/opt/sandbox-tools
cp /sandbox/hostprep /usr/local/bin/hostprep
# shellcheck source=../support/checks.sh
source /sandbox/checks.sh

installed() { /usr/bin/rpm -q "$1" >/dev/null 2>&1; }
not_installed() { ! installed "$1"; }
log_has() { grep -qF "$2" "$1"; }
running() { kill -0 "$1" 2>/dev/null; }

holder_pid=
# hold_lock: starts a process that takes dnf's rpm database lock and keeps it until release_lock.
hold_lock() {
    mkfifo /root/hold
    /usr/bin/python3 -c '
import sys, dnf.lock
lock = dnf.lock.build_rpmdb_lock("/var/lib/dnf", True)
with lock:
    print("held", flush=True)
    open("/root/hold").read()
' >/root/holder.out 2>&1 &
    holder_pid=$!
    wait_until 10 grep -q held /root/holder.out 2>/dev/null && return 0
    echo "  the lock holder did not take the lock:"; sed 's/^/    /' /root/holder.out
    return 1
}
release_lock() {
    echo go >/root/hold
    wait "$holder_pid"
    rm -f /root/hold
}

# config PACKAGE: a configuration that installs PACKAGE.
config() {
    printf 'variant: fedora\nrpm_packages:\n  install:\n    - %s\n' "$1" >/root/busy.yaml
}

echo "1. dnf waits for the lock"
config tinynotes
status=/root/wait-status.yaml
check "the lock is held" hold_lock
hostprep --config /root/busy.yaml --status "$status" --install --verbose 2>/root/wait.log &
run_pid=$!
# dnf says so once it finds the lock taken; give it a generous while to get there.
wait_until 30 log_has /root/wait.log "Waiting for process with pid" 2>/dev/null
check "hostprep's dnf waits for the holder" log_has /root/wait.log "Waiting for process with pid $holder_pid"
check "hostprep waits with it" running "$run_pid"
check "nothing is installed while the lock is held" not_installed tinynotes
check "nothing is recorded while the lock is held" status_flag_is "$status" rpm_packages.install false
release_lock
code=0; wait "$run_pid" || code=$?
echo "  hostprep exited with status $code; its log:"; sed 's/^/    /' /root/wait.log
check "hostprep ends with status 0" [ "$code" -eq 0 ]
check "tinynotes is installed once the lock is free" installed tinynotes
check "the install is recorded" status_flag_is "$status" rpm_packages.install true

echo "2. dnf gives up on a held lock"
config tinybeacon
status=/root/fail-status.yaml
echo 'exit_on_lock=True' >>/etc/dnf/dnf.conf
check "the lock is held" hold_lock
code=0; hostprep --config /root/busy.yaml --status "$status" --install 2>/root/fail.log || code=$?
echo "  hostprep exited with status $code; its log:"; sed 's/^/    /' /root/fail.log
check "hostprep's dnf was run" grep -q $'^dnf\037-y\037-v\037install\037tinybeacon$' "$tools/calls.log"
check "the failed install is logged" log_has /root/fail.log "Error installing packages: tinybeacon"
check "tinybeacon is not installed" not_installed tinybeacon
check "the install is not recorded" status_flag_is "$status" rpm_packages.install false
release_lock
code=0; hostprep --config /root/busy.yaml --status "$status" --install 2>/root/next.log || code=$?
echo "  the next run exited with status $code; its log:"; sed 's/^/    /' /root/next.log
check "the next run installs tinybeacon" installed tinybeacon
check "the next run records the install" status_flag_is "$status" rpm_packages.install true

checks_verdict "busy dnf"
