# shellcheck shell=bash
# Sourced by the shell tests: counts the checks and prints one verdict line for each.
passed=0
failed=0

# check DESCRIPTION COMMAND...: the check passes when COMMAND succeeds.
check() {
    local description=$1; shift
    if "$@"; then
        passed=$((passed + 1)); echo "  pass: $description"
    else
        failed=$((failed + 1)); echo "  FAIL: $description"
    fi
}
