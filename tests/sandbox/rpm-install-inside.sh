#!/usr/bin/env bash
# The half of rpm-install-test.sh that runs inside the sandbox: serves /sandbox/served over HTTP
# on the sandbox's loopback, checks that dnf refuses the forged repositories
# (signature-refusals.sh), imports the signed repository's key and installs hostprep from it by
# name with the real dnf and its signature checks on, puts the end-to-end test's desired state
# into the installed configuration, runs the command of the installed unit with --all, checks the
# host, then enables the unit, removes the package and checks what goes and what stays. Prints
# one line per check and a summary; exits 1 when a check failed.
set -uo pipefail

tools=/opt/sandbox-tools
unit=/usr/lib/systemd/system/hostprep.service
config=/etc/hostprep/hostprep.yaml
wants=/etc/systemd/system/multi-user.target.wants/hostprep.service
served_url=http://127.0.0.1:8080/
repo_url=${served_url}hostprep/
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

repository_answers() { curl -fsS -o /dev/null "${repo_url}repodata/repomd.xml" 2>/dev/null; }
# serve_repository: serves /sandbox/served at $served_url, in the sandbox's own network
# namespace (it ends with the sandbox); returns once the signed repository answers.
serve_repository() {
    ip link set lo up || return 1
    python3 -m http.server --bind 127.0.0.1 --directory /sandbox/served 8080 \
        >/root/http.log 2>&1 </dev/null &
    wait_until 10 repository_answers
}
fetched_over_http() { grep -q "\"GET /hostprep/$1 HTTP/1.[01]\" 200" /root/http.log; }
# fetched_after LINES PATTERN: the server's log shows the fetch after its first LINES lines.
fetched_after() { tail -n "+$(($1 + 1))" /root/http.log | grep -q "\"GET /hostprep/$2 HTTP/1.[01]\" 200"; }
# import_published_key: the administrator's import of the key that the repository publishes.
import_published_key() {
    curl -fsS -o /root/RPM-GPG-KEY-hostprep "${repo_url}RPM-GPG-KEY-hostprep" &&
        /usr/bin/rpm --import /root/RPM-GPG-KEY-hostprep
}
key_imported() { /usr/bin/rpm -q gpg-pubkey >/dev/null 2>&1; }
checks_signatures() { grep -qx gpgcheck=1 "$1" && grep -qx repo_gpgcheck=1 "$1"; }

cd /root || exit 1
check "the repository is served at $repo_url" serve_repository
echo "dnf refuses what was forged after signing: signature-refusals.sh $served_url"
check "dnf refuses every forged repository, and the signed one without a key" \
    bash /sandbox/signature-refusals.sh "$served_url" /root/refusals
echo "The administrator imports the repository's key: rpm --import ${repo_url}RPM-GPG-KEY-hostprep"
check "the key is imported" import_published_key
check "rpm knows the key" key_imported
echo "The administrator adds the repository: hostprep.repo with baseurl=$repo_url"
sed -e "s|^baseurl=.*|baseurl=$repo_url|" -e "s|^gpgkey=.*|gpgkey=${repo_url}RPM-GPG-KEY-hostprep|" \
    /sandbox/served/hostprep/hostprep.repo >/etc/yum.repos.d/hostprep.repo
check "hostprep.repo has gpgcheck=1 and repo_gpgcheck=1" checks_signatures /etc/yum.repos.d/hostprep.repo
echo "dnf -y install hostprep"
served_before=$(wc -l </root/http.log)
code=0; run_logged /root/install.log /usr/bin/dnf -y install hostprep || code=$?
check "dnf install exits with status 0" test "$code" -eq 0
check "the package is installed" installed hostprep
check "dnf fetched it from the repository over HTTP" fetched_over_http 'hostprep-[0-9][^ ]*\.x86_64\.rpm'
check "dnf fetched the metadata's signature for it (repomd.xml.asc)" \
    fetched_after "$served_before" 'repodata/repomd\.xml\.asc'
check "the unit is not enabled by the installation (preset: disable)" test ! -e "$wants"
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

echo "The administrator enables the unit: systemctl enable hostprep.service"
run_logged /root/enable.log /usr/bin/systemctl enable hostprep.service
check "the unit is enabled ($wants)" test -L "$wants"

echo "dnf -y remove hostprep"
code=0; run_logged /root/remove.log /usr/bin/dnf -y remove hostprep || code=$?
check "dnf remove exits with status 0" test "$code" -eq 0
check "the package is removed" not_installed hostprep
check "the binary is gone" test ! -e /usr/bin/hostprep
check "the unit is gone" test ! -e "$unit"
check "the unit is disabled: its link in multi-user.target.wants is gone" test ! -L "$wants"
kept_config() {
    cmp -s "$config" /root/edited-config || cmp -s "$config.rpmsave" /root/edited-config
}
# shellcheck disable=SC2012 # a listing for the reader only, of the package's own file names
check "the edited configuration is kept ($(ls /etc/hostprep 2>/dev/null | tr '\n' ' '))" kept_config
check "the status file is kept as it was" cmp -s "$status" /root/status-after-run

if checks_verdict rpm-install; then
    echo "The RPM on the sandboxed RPM host: PASS"
else
    echo "The RPM on the sandboxed RPM host: FAIL"
    exit 1
fi
