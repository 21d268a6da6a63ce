# shellcheck shell=bash
# Sourced by the shell tests: one verdict line for each check, the count of them, waiting for a
# condition with a deadline, and reading a flag of hostprep's status file.
CHECKS_PASSED=0
CHECKS_FAILED=0

# pass DESCRIPTION... / fail DESCRIPTION...: a verdict the caller reached itself, counted. With
# CHECKS_QUIET_PASSES set, only failures are printed.
pass() {
    CHECKS_PASSED=$((CHECKS_PASSED + 1))
    [ -n "${CHECKS_QUIET_PASSES:-}" ] || echo "  pass: $*"
}
fail() {
    CHECKS_FAILED=$((CHECKS_FAILED + 1))
    echo "  FAIL: $*"
}

# check DESCRIPTION COMMAND...: the check passes when COMMAND succeeds.
check() {
    local description=$1; shift
    if "$@"; then pass "$description"; else fail "$description"; fi
}

# checks_verdict NAME: prints the count under NAME; succeeds when no check failed.
checks_verdict() {
    echo "$1: $CHECKS_PASSED passed, $CHECKS_FAILED failed"
    [ "$CHECKS_FAILED" -eq 0 ]
}

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds; fails
# when it has not succeeded within SECONDS (whole seconds, measured on the clock, so that a
# loaded machine does not stretch the deadline).
wait_until() {
    local deadline=$((${EPOCHREALTIME/[.,]/} + $1 * 1000000)); shift
    until "$@"; do
        [ "${EPOCHREALTIME/[.,]/}" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# status_flag FILE GROUP.KEY: prints the value of the flag GROUP.KEY (system.rebooted,
# rpm_packages.install, ...) in the status file FILE as hostprep writes it: each group at the
# start of a line, its keys indented below it. Prints nothing when the file or the key is
# missing.
status_flag() {
    awk -v group="${2%%.*}:" -v key="${2#*.}:" '/^[^ ]/ { current = $1; next }
        current == group && $1 == key { print $2 }' "$1" 2>/dev/null
}

# status_flag_is FILE GROUP.KEY VALUE: whether the flag GROUP.KEY in FILE is VALUE (true, false).
status_flag_is() {
    [ "$(status_flag "$1" "$2")" = "$3" ]
}
