#!/usr/bin/env bash
# The half of the end-to-end test that runs inside the sandbox (started by e2e-test.sh): runs
# hostprep twice with the same command on e2e-config.yaml and checks the host after each run.
# The first run must change the host as configured and record every task; the second must
# start no host tool and change nothing. Then hostprepctl verify and reset --drifted on the real
# rpm and dnf (verify-checks.sh): the host drifted by hand, and put back by the next run. Prints one line per check and a summary; exits 1 when
# a check failed.
set -uo pipefail

tools=/opt/sandbox-tools
status=/root/hostprep-status.yaml
repo_file=/etc/yum.repos.d/sandbox.repo
command=(hostprep --config /sandbox/e2e-config.yaml --status "$status"
    --repo --update --override --install --uninstall --units --images)
# Run from the overlay, so that a WORKDIR on a noexec file system does not matter.
cp /sandbox/hostprep /sandbox/hostprepctl /usr/local/bin/

# shellcheck source=../support/checks.sh
source /sandbox/checks.sh
# shellcheck source=verify-checks.sh
source /sandbox/verify-checks.sh

# The checks ask the real rpm and dnf directly, so that calls.log holds only hostprep's calls.
installed() { /usr/bin/rpm -q "$1" >/dev/null 2>&1; }
not_installed() { ! installed "$1"; }
installed_as() { [ "$(/usr/bin/rpm -q "$1" 2>&1)" = "$2" ]; }
package_list() { /usr/bin/rpm -qa | sort; }
same_packages_as() { package_list | cmp -s - "$1"; }

# repo_enabled_line ID: the value of the repository's enabled= line in the .repo file.
repo_enabled_line() {
    awk -v section="[$1]" '
        /^\[/ { inside = ($0 == section); next }
        inside && /^enabled[ \t]*=/ { sub(/^enabled[ \t]*=[ \t]*/, ""); print }' "$repo_file"
}
repo_enabled_is() { [ "$(repo_enabled_line "$1")" = "$2" ]; }
# dnf_lists enabled|disabled ID: whether dnf itself counts the repository among those.
dnf_lists() {
    /usr/bin/dnf -q repolist "--$1" 2>/dev/null | awk 'NR > 1 { print $1 }' | grep -qx "$2"
}

# status_flag GROUP KEY: the value of GROUP.KEY in the status file.
status_flag() {
    awk -v group="$1:" -v key="$2:" '
        /^[^ ]/ { current = $1; next }
        current == group && $1 == key { print $2 }' "$status" 2>/dev/null
}
status_flag_is() { [ "$(status_flag "$1" "$2")" = "$3" ]; }

# called TOOL ARG...: whether calls.log records exactly this call.
called() {
    local line=$1; shift
    for argument in "$@"; do line+=$'\037'$argument; done
    grep -qxF "$line" "$tools/calls.log" 2>/dev/null
}
no_host_tool_called() { [ ! -s "$tools/calls.log" ]; }
logs_no_error() { ! grep -q Error "$1"; }
show_calls() {
    if [ -s "$tools/calls.log" ]; then tr '\037' ' ' <"$tools/calls.log" | sed 's/^/    /'
    else echo "    (none)"; fi
}

# run_hostprep LOG: runs the command, shows its log and the host tools it called.
run_hostprep() {
    local code=0
    : >"$tools/calls.log"
    "${command[@]}" 2>"$1" || code=$?
    echo "  hostprep exited with status $code; its log:"
    sed 's/^/    /' "$1"
    echo "  host tools it called:"
    show_calls
    return "$code"
}

echo "The host before the first run:"
check "tinyclock 1.0 is installed" installed_as tinyclock tinyclock-1.0-1.noarch
check "tinyedit-classic is installed" installed tinyedit-classic
check "tinylegacy is installed" installed tinylegacy
check "tinynotes is not installed" not_installed tinynotes
check "tinyweather is not installed" not_installed tinyweather
check "sandbox-extras is disabled" repo_enabled_is sandbox-extras 0
check "sandbox-testing is enabled" repo_enabled_is sandbox-testing 1

echo "First run: ${command[*]}"
run_hostprep /root/first-run.log
first_status=$?
check "the first run exits with status 0" test "$first_status" -eq 0
check "the first run logs no error" logs_no_error /root/first-run.log
check "sandbox-extras is enabled in its .repo file" repo_enabled_is sandbox-extras 1
check "dnf lists sandbox-extras as enabled" dnf_lists enabled sandbox-extras
check "sandbox-testing is disabled in its .repo file" repo_enabled_is sandbox-testing 0
check "dnf lists sandbox-testing as disabled" dnf_lists disabled sandbox-testing
# 1.1 and not 1.2: the update ran after sandbox-testing, which holds 1.2, was disabled.
check "the update brought tinyclock to 1.1" installed_as tinyclock tinyclock-1.1-1.noarch
check "tinyedit-classic was swapped out" not_installed tinyedit-classic
check "tinyedit-modern was swapped in" installed tinyedit-modern
check "tinynotes was installed from sandbox-base" installed tinynotes
check "tinyweather was installed from sandbox-extras" installed tinyweather
check "tinyweather's file is on disk" test -f /usr/share/sandbox-demo/tinyweather
check "tinylegacy was removed" not_installed tinylegacy
check "tinylegacy's file is gone" test ! -e /usr/share/sandbox-demo/tinylegacy
check "systemctl was asked to enable tinyclock.service" \
    called systemctl enable tinyclock.service
check "systemctl was asked to disable tinylegacy.service" \
    called systemctl disable tinylegacy.service
check "docker was asked to pull tinyweather-api:1.0" called docker pull tinyweather-api:1.0
for flag in rpm_repositories.add rpm_repositories.remove rpm_packages.update \
    rpm_packages.override rpm_packages.install rpm_packages.uninstall \
    systemd_units.enable systemd_units.disable docker_images.pull; do
    check "the status file records $flag as true" status_flag_is "${flag%%.*}" "${flag#*.}" true
done
check "the status file records no reboot" status_flag_is system rebooted false

package_list >/root/packages-after-first-run
cp "$status" /root/status-after-first-run 2>/dev/null
cp "$repo_file" /root/repos-after-first-run

echo "Second run of the same command:"
run_hostprep /root/second-run.log
second_status=$?
check "the second run exits with status 0" test "$second_status" -eq 0
check "the second run calls no host tool (no dnf, no rpm, no systemctl, no docker)" \
    no_host_tool_called
check "the installed packages are unchanged" same_packages_as /root/packages-after-first-run
check "the status file is unchanged" cmp -s "$status" /root/status-after-first-run
check "the repository file is unchanged" cmp -s "$repo_file" /root/repos-after-first-run

echo "The status file after both runs:"
sed 's/^/    /' "$status" 2>/dev/null

check_verify_on_real_tools "dnf repolist --all" "dnf -y config-manager --set-disabled sandbox-testing" \
    "dnf -y -v install tinynotes" /usr/bin/dnf -y config-manager --set-enabled sandbox-testing
if checks_verdict sandbox; then
    echo "End-to-end test on the sandboxed RPM host: PASS"
else
    echo "End-to-end test on the sandboxed RPM host: FAIL"
    exit 1
fi
