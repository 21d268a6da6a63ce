#!/usr/bin/env bash
# The half of the dnf 5 test that runs inside the sandbox on the dnf 5 host (started by
# dnf5-test.sh): the real dnf 5 and rpm 6 of Debian's unstable suite, with dnf a link to dnf5.
#   1. hostprepctl's plan, then hostprep with the end-to-end test's command on e2e-config.yaml:
#      the repositories switched through dnf 5's override file, the update, the swap, the
#      install and the removal done, every task recorded, and the calls those of the plan;
#   2. the same command again: no host tool called, nothing changed; then hostprepctl verify
#      and reset --drifted on the real rpm and dnf 5 (verify-checks.sh): the host drifted by
#      hand, and put back by the next run;
#   3. what dnf 5 refuses, each case with a status file of its own and --verbose: repositories
#      that do not exist, an unknown package in an install, swaps whose `from` is absent and
#      whose `to` is unknown, and an unreadable repository.
# Prints one line per check and a summary; exits 1 when a check failed.
set -uo pipefail

tools=/opt/sandbox-tools
status=/root/hostprep-status.yaml
repo_file=/etc/yum.repos.d/sandbox.repo
override_file=/etc/dnf/repos.override.d/99-config_manager.repo
options=(--repo --update --override --install --uninstall --units --images)
command=(hostprep --config /sandbox/e2e-config.yaml --status "$status" "${options[@]}")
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
# dnf_lists enabled|disabled ID: whether dnf itself counts the repository among those.
dnf_lists() {
    /usr/bin/dnf -q repolist "--$1" 2>/dev/null | awk 'NR > 1 { print $1 }' | grep -qx "$2"
}
file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

# status_flag_is FILE GROUP KEY VALUE: whether the status file FILE holds GROUP.KEY: VALUE.
status_flag_is() {
    awk -v group="$2:" -v key="$3:" '
        /^[^ ]/ { current = $1; next }
        current == group && $1 == key { print $2 }' "$1" 2>/dev/null | grep -qx "$4"
}

# calls_are CALL...: whether calls.log holds exactly these calls, in order ("tool arg arg").
calls_are() { [ "$(tr '\037' ' ' <"$tools/calls.log")" = "$(printf '%s\n' "$@")" ]; }
no_host_tool_called() { [ ! -s "$tools/calls.log" ]; }
# logged LOG LINE: whether hostprep logged LINE (after its time stamp).
logged() { cut -c21- "$1" | grep -qxF "$2"; }
# tool_said LOG TEXT: whether a tool's own output in LOG (--verbose) holds the line TEXT.
tool_said() { grep -qxF "$2" "$1"; }
logs_no_error() { ! grep -q Error "$1"; }
# calls_as_planned PLAN: whether calls.log holds the calls of the file PLAN (planned_calls).
calls_as_planned() { [ "$(tr '\037' ' ' <"$tools/calls.log")" = "$(cat "$1")" ]; }
# refused LOG TOOL_LINE HOSTPREP_LINE: whether the tool said TOOL_LINE and hostprep logged
# HOSTPREP_LINE.
refused() { tool_said "$1" "$2" && logged "$1" "$3"; }
# flags_are STATUS_FILE GROUP KEY VALUE [KEY VALUE...]: whether every GROUP.KEY holds its VALUE.
flags_are() {
    local file=$1 group=$2; shift 2
    while [ $# -ge 2 ]; do status_flag_is "$file" "$group" "$1" "$2" || return 1; shift 2; done
}

# run_hostprep LOG ARG...: runs hostprep with ARG..., shows its log and the host tools it called;
# returns its exit status.
run_hostprep() {
    local log=$1 code=0; shift
    : >"$tools/calls.log"
    hostprep "$@" 2>"$log" || code=$?
    echo "  hostprep exited with status $code; its log:"
    sed 's/^/    /' "$log"
    echo "  host tools it called:"
    if [ -s "$tools/calls.log" ]; then tr '\037' ' ' <"$tools/calls.log" | sed 's/^/    /'
    else echo "    (none)"; fi
    return "$code"
}

# planned_calls ARG...: the calls that hostprepctl plan ARG... foresees, one a line, without the
# quotes that the plan puts around an argument with a blank.
planned_calls() {
    hostprepctl plan "$@" 2>/dev/null | sed -n '/^calls:$/,/^[a-z]/{/^  /{s/^  //;s/"//g;p}}'
}

echo "The dnf 5 host: $(/usr/bin/dnf --version | head -n 1), $(/usr/bin/rpm --version)"
check "dnf on PATH links to dnf5, as on Fedora 41 and later" test "$(readlink "$tools/dnf")" = dnf5
check "sandbox-extras is disabled" dnf_lists disabled sandbox-extras
check "sandbox-testing is enabled" dnf_lists enabled sandbox-testing
check "dnf 5 has no override file yet" test ! -e "$override_file"
cp "$repo_file" /root/repo-file-before
check "hostprepctl check sees dnf 5" grep -q "dnf 5; hostprep speaks dnf 5" \
    <(hostprepctl --config /sandbox/e2e-config.yaml check 2>&1)
planned_calls --config /sandbox/e2e-config.yaml --status "$status" "${options[@]}" >/root/plan
echo "hostprepctl plan foresees:"
sed 's/^/    /' /root/plan

echo "First run: ${command[*]}"
run_hostprep /root/first-run.log "${command[@]:1}"
first_status=$?
check "the first run exits with status 0" test "$first_status" -eq 0
check "the first run logs no error" logs_no_error /root/first-run.log
check "hostprep spoke dnf 5's command line" calls_are \
    "dnf -y config-manager setopt sandbox-extras.enabled=1 --create-missing-dir" \
    "dnf -y config-manager setopt sandbox-testing.enabled=0 --create-missing-dir" \
    "dnf -y upgrade" \
    "rpm -q tinyedit-modern" "dnf -y swap tinyedit-classic tinyedit-modern" \
    "rpm -q tinynotes" "rpm -q tinyweather" "dnf -y install tinynotes tinyweather" \
    "rpm -q tinylegacy" "dnf -y remove tinylegacy" \
    "systemctl enable tinyclock.service" "systemctl disable tinylegacy.service" \
    "docker pull tinyweather-api:1.0"
check "the calls are those that hostprepctl plan foresaw" calls_as_planned /root/plan
check "dnf lists sandbox-extras as enabled" dnf_lists enabled sandbox-extras
check "dnf lists sandbox-testing as disabled" dnf_lists disabled sandbox-testing
check "dnf 5 wrote both states into its override file, one section each" file_is "$override_file" \
    "$(printf '%s\n' '# Generated by libdnf5.' \
        '# Do not modify this file manually, use dnf5 config-manager instead.' \
        '[sandbox-extras]' 'enabled=1' '[sandbox-testing]' 'enabled=0')"
check "the .repo file is untouched" cmp -s "$repo_file" /root/repo-file-before
check "hostprep logged sandbox-extras as enabled" \
    logged /root/first-run.log "Repository 'sandbox-extras' enabled!"
check "hostprep logged sandbox-testing as disabled" \
    logged /root/first-run.log "Repository 'sandbox-testing' disabled!"
# 1.1 and not 1.2: the update ran after sandbox-testing, which holds 1.2, was disabled.
check "dnf -y upgrade brought tinyclock to 1.1" installed_as tinyclock tinyclock-1.1-1.noarch
check "tinyedit-classic was swapped out" not_installed tinyedit-classic
check "tinyedit-modern was swapped in" installed tinyedit-modern
check "tinynotes was installed from sandbox-base" installed tinynotes
check "tinyweather was installed from sandbox-extras" installed tinyweather
check "tinylegacy was removed" not_installed tinylegacy
for flag in rpm_repositories.add rpm_repositories.remove rpm_packages.update \
    rpm_packages.override rpm_packages.install rpm_packages.uninstall \
    systemd_units.enable systemd_units.disable docker_images.pull; do
    check "the status file records $flag as true" status_flag_is "$status" "${flag%%.*}" "${flag#*.}" true
done

package_list >/root/packages-after-first-run
cp "$status" /root/status-after-first-run
cp "$override_file" /root/override-after-first-run

echo "Second run of the same command:"
run_hostprep /root/second-run.log "${command[@]:1}"
second_status=$?
check "the second run exits with status 0" test "$second_status" -eq 0
check "the second run calls no host tool" no_host_tool_called
check "the installed packages are unchanged" same_packages_as /root/packages-after-first-run
check "the status file is unchanged" cmp -s "$status" /root/status-after-first-run
check "the override file is unchanged" cmp -s "$override_file" /root/override-after-first-run

check_verify_on_real_tools "dnf repo list --all" \
    "dnf -y config-manager setopt sandbox-testing.enabled=0 --create-missing-dir" "dnf -y install tinynotes" \
    /usr/bin/dnf -y config-manager setopt sandbox-testing.enabled=1
check "the .repo file is still untouched: verify read dnf 5's override file" \
    cmp -s "$repo_file" /root/repo-file-before

# failing_case NAME CONFIG_LINES OPTION...: writes the configuration NAME.yaml, runs hostprep with
# --verbose and OPTION... on it with a status file of its own; sets log, case_status and
# case_exit for the checks.
failing_case() {
    local name=$1 lines=$2; shift 2
    printf 'variant: fedora\nversion: 1\n%s\n' "$lines" >"/root/$name.yaml"
    log=/root/$name.log case_status=/root/$name-status.yaml case_exit=0
    echo "What dnf 5 refuses, $name: hostprep --verbose $*"
    sed 's/^/    /' "/root/$name.yaml"
    planned_calls --config "/root/$name.yaml" --status "$case_status" --verbose "$@" >"/root/$name.plan"
    run_hostprep "$log" --config "/root/$name.yaml" --status "$case_status" --verbose "$@" ||
        case_exit=$?
    # A plan cannot foresee a failure, but the calls after one are those it foresaw.
    check "the calls are those that hostprepctl plan foresaw" calls_as_planned "/root/$name.plan"
}

failing_case missing-repositories "$(printf '%s\n' 'rpm_repositories:' '  add: [no-such-repo]' \
    '  remove: [my repo, sandbox-extras]')" --repo
check "exit status 1" test "$case_exit" -eq 1
check "dnf 5 refused the repository that does not exist, with exit status 1" refused "$log" \
    "No matching repository to modify: no-such-repo" \
    "Error enabling repository 'no-such-repo': exit status 1"
check "and the name with a blank, which no repository has" refused "$log" \
    "No matching repository to modify: my repo" "Error disabling repository 'my repo': exit status 1"
check "the add task, whose one entry failed, is not recorded" \
    status_flag_is "$case_status" rpm_repositories add false
check "the remove task, one of whose entries succeeded, is recorded" \
    status_flag_is "$case_status" rpm_repositories remove true
check "the override file holds no section for either, and sandbox-extras disabled" file_is \
    "$override_file" "$(printf '%s\n' '# Generated by libdnf5.' \
        '# Do not modify this file manually, use dnf5 config-manager instead.' \
        '[sandbox-extras]' 'enabled=0' '[sandbox-testing]' 'enabled=0')"

failing_case unknown-package "$(printf '%s\n' 'rpm_packages:' '  install: [tinybeacon, no-such-package]')" \
    --install
check "exit status 1" test "$case_exit" -eq 1
check "dnf 5 found no no-such-package" tool_said "$log" "No match for argument: no-such-package"
check "hostprep logged the install as failed, with the names" \
    logged "$log" "Error installing packages: tinybeacon, no-such-package"
check "dnf 5 installed nothing: tinybeacon is not installed" not_installed tinybeacon
check "the install task is not recorded" status_flag_is "$case_status" rpm_packages install false

failing_case swaps "$(printf '%s\n' 'rpm_packages:' '  override:' \
    '    - {from: tinyedit-classic, to: tinybeacon}' '    - {from: tinychime, to: no-such-package}')" \
    --override
check "exit status 1" test "$case_exit" -eq 1
check "dnf 5 swapped from the absent tinyedit-classic, and succeeded" refused "$log" \
    "No packages to remove for argument: tinyedit-classic" "Package 'tinybeacon' installed!"
check "that swap installed tinybeacon" installed tinybeacon
check "dnf 5 refused the swap to an unknown package, with exit status 1" refused "$log" \
    "No match for argument: no-such-package" "Error installing package 'no-such-package': exit status 1"
check "tinychime, the from of the refused swap, is still installed" installed tinychime
check "the override task, one of whose pairs succeeded, is recorded" \
    status_flag_is "$case_status" rpm_packages override true

printf '[sandbox-unreadable]\nname=Sandbox unreadable\nbaseurl=file:///sandbox/repos/nowhere\nenabled=1\ngpgcheck=0\n' \
    >/etc/yum.repos.d/unreadable.repo
failing_case unreadable-repository "$(printf '%s\n' 'rpm_packages:' '  install: [tinylegacy]' \
    '  uninstall: [tinyweather]')" --update --install --uninstall
rm /etc/yum.repos.d/unreadable.repo
check "exit status 1" test "$case_exit" -eq 1
check "dnf -y upgrade failed on the unreadable repository" logged "$log" "Error updating system: exit status 1"
check "dnf -y install failed on it too" logged "$log" "Error installing packages: tinylegacy"
check "dnf -y remove still worked" logged "$log" "Packages successfully uninstalled: 'tinyweather'."
check "tinyweather is gone" not_installed tinyweather
check "tinylegacy is not installed" not_installed tinylegacy
check "update and install are not recorded, uninstall is" \
    flags_are "$case_status" rpm_packages update false install false uninstall true

if checks_verdict sandbox; then
    echo "The dnf 5 test on the sandboxed host: PASS"
else
    echo "The dnf 5 test on the sandboxed host: FAIL"
    exit 1
fi
