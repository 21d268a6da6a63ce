#!/usr/bin/env bash
# The half of rpm-install-test.sh that runs inside the sandbox: installs /sandbox/hostprep-*.rpm
# with the real dnf, puts the end-to-end test's desired state into the installed configuration,
# runs the command of the installed unit with --all, checks the host, then removes the package
# and checks what stays. Prints one line per check and a summary; exits 1 when a check failed.
set -uo pipefail

tools=/opt/sandbox-tools
unit=/usr/lib/systemd/system/hostprep.service
config=/etc/hostprep/hostprep.yaml
status=/var/lib/hostprep/hostprep-status.yaml

# shellcheck source=../support/checks.sh
source /sandbox/checks.sh

# Our own look-ups go to the real tools, so that calls.log holds only hostprep's calls.
installed() { /usr/bin/rpm -q "$1" >/dev/null 2>&1; }
not_installed() { ! installed "$1"; }
# run_logged LOG COMMAND...: runs COMMAND with its output in LOG, shows LOG, returns its status.
run_logged() {
    local log=$1 code=0; shift
    "$@" >"$log" 2>&1 || code=$?
    sed 's/^/    /' "$log"
    return "$code"
}
status_flag_is() {
    [ "$(awk -v group="$1:" -v key="$2:" '/^[^ ]/ { current = $1; next }
        current == group && $1 == key { print $2 }' "$status" 2>/dev/null)" = "$3" ]
}
called() {
    local line=$1; shift
    for argument in "$@"; do line+=$'\037'$argument; done
    grep -qxF "$line" "$tools/calls.log" 2>/dev/null
}
# unit_command OPTIONS: the ExecStart= command of the installed unit, one word a line, with
# $HOSTPREP_OPTIONS replaced by OPTIONS.
unit_command() {
    sed -n 's/^ExecStart=//p' "$unit" | tr ' ' '\n' | sed "s/^\$HOSTPREP_OPTIONS\$/$1/"
}

cd /root
cp /sandbox/hostprep-*.rpm /root/
echo "dnf -y install ./$(basename /root/hostprep-*.rpm)"
code=0; run_logged /root/install.log /usr/bin/dnf -y install ./hostprep-*.rpm || code=$?
check "dnf install exits with status 0" test "$code" -eq 0
check "the package is installed" installed hostprep
check "/usr/bin/hostprep is installed and runs" /usr/bin/hostprep --help 2>/dev/null
check "the unit is installed" test -f "$unit"
check "the configuration is installed" test -f "$config"
check "the state directory is installed" test -d /var/lib/hostprep
check "rpm -V finds every file of the package as packaged" /usr/bin/rpm -V hostprep

echo "The administrator puts the desired state into $config"
cat /sandbox/e2e-config.yaml >>"$config"
cp "$config" /root/edited-config
mapfile -t command < <(unit_command --all)
: >"$tools/calls.log"
echo "The installed unit's command, with --all: ${command[*]}"
code=0; run_logged /root/run.log "${command[@]}" || code=$?
check "the run exits with status 0" test "$code" -eq 0
check "the run ends with its status report" grep -q 'Done!$' /root/run.log
check "the run logs no error" bash -c '! grep -q Error /root/run.log'
check "sandbox-extras was enabled (tinyweather came from it)" installed tinyweather
check "tinynotes was installed" installed tinynotes
check "tinylegacy was removed" not_installed tinylegacy
check "tinyedit-classic was swapped for tinyedit-modern" \
    bash -c '! /usr/bin/rpm -q tinyedit-classic >/dev/null && /usr/bin/rpm -q tinyedit-modern >/dev/null'
check "systemctl was asked to enable tinyclock.service" called systemctl enable tinyclock.service
check "docker was asked to pull tinyweather-api:1.0" called docker pull tinyweather-api:1.0
for flag in rpm_repositories.add rpm_repositories.remove rpm_packages.update \
    rpm_packages.override rpm_packages.install rpm_packages.uninstall \
    systemd_units.enable systemd_units.disable docker_images.pull; do
    check "the status file in /var/lib/hostprep records $flag" \
        status_flag_is "${flag%%.*}" "${flag#*.}" true
done
cp "$status" /root/status-after-run

echo "dnf -y remove hostprep"
code=0; run_logged /root/remove.log /usr/bin/dnf -y remove hostprep || code=$?
check "dnf remove exits with status 0" test "$code" -eq 0
check "the package is removed" not_installed hostprep
check "the binary is gone" test ! -e /usr/bin/hostprep
check "the unit is gone" test ! -e "$unit"
kept_config() {
    cmp -s "$config" /root/edited-config || cmp -s "$config.rpmsave" /root/edited-config
}
check "the edited configuration is kept ($(ls /etc/hostprep 2>/dev/null | tr '\n' ' '))" kept_config
check "the status file is kept as it was" cmp -s "$status" /root/status-after-run

echo "rpm-install: $passed passed, $failed failed"
if [ "$failed" -eq 0 ]; then
    echo "The RPM on the sandboxed RPM host: PASS"
else
    echo "The RPM on the sandboxed RPM host: FAIL"
    exit 1
fi
