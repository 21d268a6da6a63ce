#!/usr/bin/env bash
# The fleet test: rolls hostprep out with the Ansible role over real SSH across four booted RPM
# hosts (tests/boot/lib.sh), which share one private network namespace made here: nothing leaves
# the machine. Three hosts declare a state that hostprep can reach; the fourth declares a
# conflicting one. The plays use the role as ansible-galaxy builds and installs the collection
# (hostprep.fleet.hostprep), and install hostprep from the signed dnf repository that
# packaging.Rpm made, served over HTTP in the namespace, with the role's defaults: the role
# imports the key that the repository publishes, and dnf checks the signatures of packages and
# metadata. The canary runs the README's command with an RPM file instead.
#   1. check: --check --diff on the four new hosts: each reports changed, none is changed.
#   2. canary: the README's command, the conflicting host first: it fails at the check of its
#      configuration, before any tool runs, and no other host is touched.
#   3. rollout: the good hosts first, batches [1, 2, 1]: each of them installs hostprep, runs its
#      package work, is rebooted by Ansible (its container exits 133 and is booted again) and
#      converges in the boot unit's run; the conflicting host fails alone in the last batch, and
#      the play stops there. (A host that fails its check stops its batch at that task, so the
#      hosts that share its batch would not run: it gets a batch of its own.)
#   4. a package and a unit move to the opposite lists of one host, first in check mode (which
#      shows the diff and the plan and changes nothing), then for real: that host installs and
#      enables them, the other two report changed=0.
#   5. idempotence: the same play again changes nothing.
#   6. a misspelt key fails its host at the check of its configuration, with no tool run.
#   7. drift: a declared package is removed and a declared unit disabled by hand on host2; check
#      mode predicts the change on host2 alone, and the next play puts both back there
#      (changed), without a reboot, while the other two report changed=0.
#   8. an unreachable host (host3, powered off) in a batch with host1: it does not count toward
#      the play's max_fail_percentage, as the role's README says, so the play goes on to host2.
#   9. a signing key that cannot be fetched fails its host at the key's import, with the role's
#      message, and nothing else changes.
# Usage: fleet-test.sh RPM|DIR
#   the hostprep binary RPM to roll out, or the folder where scripts/build-rpm.sh --sign left
#   it; the signed repository is the folder repo/ beside the RPM.
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# what a booted host needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/boot/lib.sh
. "$top/tests/boot/lib.sh"
boot_enter_private_mounts "$@"

hosts=(host1 host2 host3 host4)
good_hosts=(host1 host2 host3)
declare -A port=([host1]=2201 [host2]=2202 [host3]=2203 [host4]=2204)
declare -A supervisor=()
work=
netns=

step() { boot_say "$*"; }

# require_tools: a missing tool fails the test, since scripts/install-deps.sh brings them all.
require_tools() {
    local tool
    for tool in ansible-playbook ansible-galaxy createrepo_c ssh ssh-keygen /usr/sbin/sshd; do
        command -v "$tool" >/dev/null ||
            boot_fail "$tool is missing; scripts/install-deps.sh installs it"
    done
}

# find_rpm RPM|DIR: prints the absolute path of the RPM, or of the one binary RPM of hostprep in DIR.
find_rpm() {
    local rpms=("$1")
    [ -d "$1" ] && rpms=("$1"/hostprep-[0-9]*.rpm)
    if [ ${#rpms[@]} -ne 1 ] || [ ! -f "${rpms[0]}" ]; then
        boot_fail "no single hostprep RPM at $1 (scripts/build-rpm.sh makes it)"
    fi
    realpath "${rpms[0]}"
}

# --- SSH and Ansible ---------------------------------------------------------------------------

# make_keys: the key pair of this run, and a host key for each host, known to the client.
make_keys() {
    local host
    mkdir -p "$work/ssh"
    ssh-keygen -q -t ed25519 -N '' -C "fleet-test-$$" -f "$work/ssh/id_ed25519"
    : >"$work/ssh/known_hosts"
    for host in "${hosts[@]}"; do
        ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$work/ssh/$host-host-key"
        printf '[127.0.0.1]:%s %s\n' "${port[$host]}" \
            "$(cut -d' ' -f1,2 "$work/ssh/$host-host-key.pub")" >>"$work/ssh/known_hosts"
    done
}

# add_sshd HOST: lets the host's own sshd listen on the host's port of 127.0.0.1 with its own
# key and admit root with the run's key pair only. root gets the distribution's default shell
# files instead of the machine's, which may wait on things that are not in a host.
add_sshd() {
    local host=$1 root
    root=$(boot_host_root "$host")
    boot_host_unmask "$host" ssh.service sshd.service
    install -m 600 "$work/ssh/$host-host-key" "$root/etc/ssh/fleet_host_ed25519_key"
    install -m 644 "$work/ssh/id_ed25519.pub" "$root/etc/ssh/fleet_authorized_keys"
    mkdir -p "$root/etc/ssh/sshd_config.d"
    cat >"$root/etc/ssh/sshd_config.d/fleet.conf" <<EOF
Port ${port[$host]}
ListenAddress 127.0.0.1
HostKey /etc/ssh/fleet_host_ed25519_key
AuthorizedKeysFile /etc/ssh/fleet_authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UseDNS no
EOF
    cp /etc/skel/.bashrc /etc/skel/.profile "$root/root/"
}

# make_host HOST BASE: a new host with sshd, whose rpm database knows the base system: BASE,
# the package that tells it what the RPM requires of the base system, so that the role's dnf
# can install the RPM.
make_host() {
    boot_host_new "$1"
    add_sshd "$1"
    boot_host_dnf_install "$1" "$2" >/dev/null
}

# make_hosts BASE: makes the four hosts side by side.
make_hosts() {
    local host pids=() pid code=0
    for host in "${hosts[@]}"; do
        make_host "$host" "$1" </dev/null >"$work/make-$host.log" 2>&1 &
        pids+=("$!")
    done
    for pid in "${pids[@]}"; do wait "$pid" || code=1; done
    [ "$code" -eq 0 ] || { cat "$work"/make-*.log; boot_fail "making the hosts failed"; }
}

write_ansible_config() {
    cat >"$work/ansible.cfg" <<EOF
[defaults]
host_key_checking = True
interpreter_python = /usr/bin/python3
remote_user = root
forks = 4
timeout = 30
callback_result_format = yaml
callbacks_enabled = ansible.posix.timer, ansible.posix.profile_tasks
local_tmp = $work/ansible-local
[ssh_connection]
pipelining = True
ssh_args = -o UserKnownHostsFile=$work/ssh/known_hosts -o StrictHostKeyChecking=yes -o ControlMaster=auto -o ControlPersist=60s -o ControlPath=$work/ssh/cm-%C
EOF
    cp -r "$here/group_vars" "$here/host_vars" "$work/"
}

# write_inventory FILE HOST[:VARS]...: the inventory of the fleet, its hosts in the given order
# (which is the order of the batches). The variables are in group_vars/ and host_vars/ beside
# it; a host given as HOST:VARS also gets the variables of the file VARS of this folder.
write_inventory() {
    local file=$1 spec host vars; shift
    {
        echo 'hostprep_fleet:'
        echo '  hosts:'
        for spec do
            host=${spec%%:*}; vars=${spec#"$host"}; vars=${vars#:}
            printf '    %s:\n      ansible_port: %s\n' "$host" "${port[$host]}"
            [ -z "$vars" ] || grep -v '^---' "$here/$vars" | sed 's/^/      /'
        done
    } >"$file"
}

# install_collection: builds the collection of deploy/ansible as ansible-galaxy does, installs
# it into the work folder, and writes fleet.yml: the example playbook with the role by its
# fully qualified name.
install_collection() {
    (cd "$work" && ansible-galaxy collection build "$top/deploy/ansible") >/dev/null
    ansible-galaxy collection install -p "$work/collections" "$work"/hostprep-fleet-*.tar.gz >/dev/null
    sed 's/^    - hostprep$/    - hostprep.fleet.hostprep/' "$top/deploy/ansible/site.yml" >"$work/fleet.yml"
    grep -q 'hostprep\.fleet\.hostprep' "$work/fleet.yml" ||
        boot_fail "site.yml no longer names the role as fleet.yml expects"
}

# serve_repository: the signed repository beside the RPM, served over HTTP on 127.0.0.1:8080
# in the fleet's network namespace; the group's variables point there.
serve_repository() {
    local dir=$work/repository repo
    repo=$(dirname "$rpm")/repo
    if [ ! -f "$repo/repodata/repomd.xml.asc" ] || [ ! -f "$repo/$(basename "$rpm")" ]; then
        boot_fail "no signed repository of $rpm in $repo (scripts/build-rpm.sh --sign makes it)"
    fi
    cp -r "$repo" "$dir"
    boot_http_serve "$netns" "$dir" 8080 "$work/http.log" repodata/repomd.xml
}

# readme_command: the command of the README's "Running the playbook" that installs from an
# RPM file, as written there, continuation lines included.
readme_command() {
    sed -n '/^### Running the playbook/,/^```$/p' "$top/README.md" |
        sed -n '/^ansible-playbook .*\\$/,/[^\\]$/p'
}

# make_checkout: the work folder as the README's command expects the repository's root to be:
# deploy/ and the RPM under build/rpm/ by the name that the command uses.
make_checkout() {
    local name
    name=$(readme_command | grep -o 'build/rpm/[^ ]*\.rpm') ||
        boot_fail "the README's command names no RPM under build/rpm/"
    mkdir -p "$work/$(dirname "$name")"
    ln -s "$rpm" "$work/$name"
    ln -s "$top/deploy" "$work/deploy"
}

# fleet_run LOG COMMAND...: runs COMMAND in the work folder and the fleet's network namespace,
# with the fleet's Ansible settings; its output goes to LOG and, indented, to standard output,
# followed by its wall time.
fleet_run() {
    local log=$1 code=0 started=$SECONDS; shift
    (cd "$work" && ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_PRIVATE_KEY_FILE=$work/ssh/id_ed25519 \
        ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_NOCOLOR=1 nsenter --net="$netns" "$@" \
        </dev/null >"$log" 2>&1) || code=$?
    sed 's/^/    /' "$log"
    step "$(basename "$log" .log): exit status $code, wall time $((SECONDS - started)) s"
    return "$code"
}

# playbook LOG ARG...: runs fleet.yml, the role of the installed collection.
playbook() {
    local log=$1; shift
    fleet_run "$log" ansible-playbook "$work/fleet.yml" "$@"
}

# stop_ssh_masters: ends the SSH connections that Ansible keeps open for reuse.
stop_ssh_masters() {
    local pid
    for pid in $(pgrep -f "ssh: $work/ssh/cm-" || true); do kill "$pid" 2>/dev/null || true; done
}

# --- The hosts -------------------------------------------------------------------------------

# supervise HOST: boots the host, and boots it again each time it reboots (nspawn exits 133),
# until it powers off or a stop file is there. Logs each boot's end to the host's boot-log.
supervise() {
    local host=$1 dir
    dir=$(boot_host_dir "$host")
    while :; do
        boot_host_start "$host" "$netns"
        boot_host_wait "$host" 3600 || true
        echo "boot $(boot_host_boot_count "$host") ended with status $BOOT_EXIT_STATUS" >>"$dir/boot-log"
        if [ "$BOOT_EXIT_STATUS" != 133 ] || [ -e "$dir/stop" ]; then break; fi
    done
}

# sshd_listens HOST: whether the host's sshd accepts a connection on its port.
sshd_listens() {
    # shellcheck disable=SC2016 # a script of its own, expanded by the shell that runs it
    nsenter --net="$netns" bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' sh "${port[$1]}" 2>/dev/null
}
# sshd_listens_or_host_gone HOST: whether its sshd listens, or its supervisor has ended.
sshd_listens_or_host_gone() {
    sshd_listens "$1" || ! kill -0 "${supervisor[$1]}" 2>/dev/null
}

start_hosts() {
    local host
    for host in "${hosts[@]}"; do
        supervise "$host" </dev/null >>"$(boot_host_dir "$host")/supervisor.log" 2>&1 &
        supervisor[$host]=$!
        boot_pid_remember "$!" "supervisor of $host"
    done
}

# wait_for_sshd HOST: waits until the host's sshd listens, for up to two minutes, or until its
# supervisor has ended.
wait_for_sshd() {
    local host=$1
    wait_until 120 sshd_listens_or_host_gone "$host" && sshd_listens "$host" && return 0
    echo "$host: sshd does not listen on port ${port[$host]}; its console:"
    tail -n 30 "$(boot_host_dir "$host")"/console-*.log
    return 1
}

# stop_hosts: powers every host off and waits for its supervisor.
stop_hosts() {
    local host
    for host in "${!supervisor[@]}"; do
        touch "$(boot_host_dir "$host")/stop"
        boot_host_is_running "$host" && boot_host_poweroff "$host"
    done
    for host in "${!supervisor[@]}"; do
        boot_pid_wait_gone "${supervisor[$host]}" 60 || boot_host_stop "$host"
        wait "${supervisor[$host]}" 2>/dev/null || true
        unset "supervisor[$host]"
    done
}

finish() {
    [ -n "$work" ] || return 0
    stop_ssh_masters
    for host in "${!supervisor[@]}"; do touch "$(boot_host_dir "$host")/stop"; done
    boot_session_end
    rm -rf "$work"
}

# --- Checks ----------------------------------------------------------------------------------

# recap_line LOG HOST: the PLAY RECAP line of HOST in LOG.
recap_line() {
    sed -n '/^PLAY RECAP/,$p' "$1" | grep -E "^$2 +:" || true
}

# expect_recap LOG HOST FIELD=VALUE...: checks fields of HOST's recap line.
expect_recap() {
    local log=$1 host=$2 line pair; shift 2
    line=$(recap_line "$log" "$host")
    for pair do
        [[ " $line " == *" $pair "* ]] || { fail "$host: recap has no $pair: ${line:-no recap line}"; return; }
    done
    pass "$host: recap $*"
}

# expect_untouched LOG HOST: the play never reached HOST, which has no hostprep.
expect_untouched() {
    if [ -z "$(recap_line "$1" "$2")" ] && [ ! -e "$(boot_host_root "$2")/usr/bin/hostprep" ]; then
        pass "$2: untouched (not in the recap, no hostprep installed)"
    else
        fail "$2: the play reached it: $(recap_line "$1" "$2")"
    fi
}

# The status keys that the fleet's state records once a host has converged: every category but
# the images, which it does not declare, and the reboot.
converged_keys=(system.rebooted rpm_repositories.add rpm_repositories.remove rpm_packages.update
    rpm_packages.override rpm_packages.install rpm_packages.uninstall systemd_units.enable
    systemd_units.disable)

# expect_converged HOST: the host's status file records every key above.
expect_converged() {
    local host=$1 missing
    missing=$(/usr/bin/python3 -c '
import sys, yaml
with open(sys.argv[1]) as f:
    status = yaml.safe_load(f) or {}
print(" ".join(k for k in sys.argv[2:]
               if (status.get(k.split(".")[0]) or {}).get(k.split(".")[1]) is not True))
' "$(boot_host_root "$host")/var/lib/hostprep/hostprep-status.yaml" "${converged_keys[@]}" 2>&1)
    if [ -z "$missing" ]; then pass "$host: status file records the reboot and every category"
    else fail "$host: status file does not record: $missing"; fi
}

# expect_rebooted HOST: the host's first boot ended in a reboot (133), its second boot runs,
# and in it hostprep.service ran and tinybeacon.service, enabled by that run, is enabled.
expect_rebooted() {
    local host=$1 dir root
    dir=$(boot_host_dir "$host"); root=$(boot_host_root "$host")
    echo "    $host: $(tr '\n' ';' <"$dir/boot-log" 2>/dev/null) boots started: $(boot_host_boot_count "$host")"
    if [ "$(head -n 1 "$dir/boot-log" 2>/dev/null)" = "boot 1 ended with status 133" ] &&
        [ "$(boot_host_boot_count "$host")" = 2 ]; then
        pass "$host: rebooted once (nspawn exited 133, the harness booted it again)"
    else
        fail "$host: not rebooted exactly once"
    fi
    local runs
    runs=$(boot_host_journal "$host" -b -u hostprep.service -o cat | grep -c '^.* Done!$' || true)
    if [ "$runs" -ge 1 ]; then
        pass "$host: hostprep.service finished its run (\"Done!\") in the second boot"
    else
        fail "$host: no finished run of hostprep.service in the second boot"
    fi
}

# expect_changed LOG HOST: HOST's recap reports at least one change and no failure.
expect_changed() {
    local line
    line=$(recap_line "$1" "$2")
    if [[ " $line " == *" failed=0 "* && " $line " =~ \ changed=[1-9] ]]; then
        pass "$2: recap reports changed, failed=0"
    else
        fail "$2: recap does not report a change without failure: ${line:-no recap line}"
    fi
}

# expect_failed_at LOG HOST TASK WORD: HOST failed at the task TASK of the role, and LOG holds a
# diagnostic of hostprepctl check, FILE:LINE:COLUMN: error:, that names WORD.
expect_failed_at() {
    local log=$1 host=$2 task=$3 word=$4 at
    at=$(awk -v host="$host" '/^TASK \[/ { task = $0 }
        index($0, "fatal: [" host "]") == 1 { print task }' "$log")
    if [[ "$at" == "TASK [hostprep.fleet.hostprep : $task]"* || "$at" == "TASK [hostprep : $task]"* ]]; then
        pass "$host: failed at \"$task\""
    else
        fail "$host: failed at ${at:-no task}, not at \"$task\""
    fi
    if grep -qE ":[0-9]+:[0-9]+: error: .*$word" "$log"; then
        pass "$host: hostprepctl check's line:column error naming $word is in Ansible's output"
    else
        fail "$host: no line:column error naming $word in Ansible's output"
    fi
}

# expect_signature_checks HOST: the role's hostprep.repo on HOST has dnf check the signatures
# of packages and metadata with the key that the repository publishes, and that key is in the
# host's rpm database.
expect_signature_checks() {
    local host=$1 root file
    root=$(boot_host_root "$host"); file=$root/etc/yum.repos.d/hostprep.repo
    if grep -qx 'gpgcheck *= *1' "$file" && grep -qx 'repo_gpgcheck *= *1' "$file" &&
        grep -qx 'gpgkey *= *http://127.0.0.1:8080/RPM-GPG-KEY-hostprep' "$file"; then
        pass "$host: hostprep.repo has gpgcheck=1, repo_gpgcheck=1 and the repository's key"
    else
        fail "$host: hostprep.repo does not check signatures: $(grep gpg "$file" 2>&1 | tr '\n' ' ')"
    fi
    if rpm --dbpath "$root/var/lib/rpm" -q gpg-pubkey --qf '%{SUMMARY}\n' 2>/dev/null |
        grep -q 'hostprep test signing key'; then
        pass "$host: the role imported the repository's key into rpm"
    else
        fail "$host: the repository's key is not in its rpm database"
    fi
}

# The files that hostprep's package and the role put on a host.
hostprep_paths=(usr/bin/hostprep usr/bin/hostprepctl etc/hostprep etc/sysconfig/hostprep
    etc/yum.repos.d/hostprep.repo var/lib/hostprep
    etc/systemd/system/multi-user.target.wants/hostprep.service)

# exists PATH: PATH is there, as a file or as a link. A unit's link names a path of the host,
# which may not resolve from outside it.
exists() { [ -e "$1" ] || [ -L "$1" ]; }

# expect_no_hostprep HOST: none of hostprep's files is on the host.
expect_no_hostprep() {
    local host=$1 root path found=()
    root=$(boot_host_root "$host")
    for path in "${hostprep_paths[@]}"; do ! exists "$root/$path" || found+=("/$path"); done
    if [ ${#found[@]} -eq 0 ]; then pass "$host: none of hostprep's files is there"
    else fail "$host: has ${found[*]}"; fi
}

# state_sum HOST: a checksum of the host's configuration and status file, and of what the
# fleet's added package and unit leave.
state_sum() {
    local root
    root=$(boot_host_root "$1")
    cat "$root/etc/hostprep/hostprep.yaml" "$root/var/lib/hostprep/hostprep-status.yaml" 2>&1 |
        sha256sum | cut -c1-16
    find "$root/usr/share/sandbox-demo" "$root/etc/systemd/system/multi-user.target.wants" \
        -printf '%P\n' 2>&1 | sort | sha256sum | cut -c1-16
}

# expect_same_state HOST SUM: the host's state_sum is still SUM.
expect_same_state() {
    if [ "$(state_sum "$1")" = "$2" ]; then
        pass "$1: configuration, status file, packages and units unchanged"
    else
        fail "$1: its configuration, status file, packages or units changed"
    fi
}

# expect_boots HOST N: the host has booted N times.
expect_boots() {
    if [ "$(boot_host_boot_count "$1")" = "$2" ]; then pass "$1: booted $2 times, not rebooted again"
    else fail "$1: booted $(boot_host_boot_count "$1") times, not $2"; fi
}

# --- The cases -------------------------------------------------------------------------------

case_check() {
    step "case 1: --check --diff on the four new hosts"
    local host
    write_inventory "$work/check.yml" "${hosts[@]}"
    if playbook "$work/check.log" -i "$work/check.yml" --check --diff; then
        pass "check: ansible-playbook succeeded"
    else
        fail "check: ansible-playbook failed"
    fi
    for host in "${hosts[@]}"; do
        expect_changed "$work/check.log" "$host"
        expect_no_hostprep "$host"
    done
    if grep -q '^+variant: fedora' "$work/check.log"; then
        pass "check: the diff of the configuration is shown"
    else
        fail "check: no diff of the configuration"
    fi
}

case_canary() {
    step "case 2: the README's command, the conflicting host first"
    local host command
    command=$(readme_command)
    echo "    \$ $command"
    write_inventory "$work/inventory.yml" host4 host1 host2 host3
    if fleet_run "$work/canary.log" bash -c "$command"; then
        fail "canary: ansible-playbook succeeded"
    else
        pass "canary: ansible-playbook failed"
    fi
    expect_recap "$work/canary.log" host4 failed=1
    expect_failed_at "$work/canary.log" host4 "Write the desired state" tinynotes
    if [ -e "$(boot_host_root host4)/usr/bin/hostprep" ] &&
        [ ! -e "$(boot_host_root host4)/var/lib/hostprep/hostprep-status.yaml" ]; then
        pass "host4: hostprep installed from the README's RPM path, no status file (no run)"
    else
        fail "host4: hostprep not installed, or a status file written"
    fi
    for host in "${good_hosts[@]}"; do expect_untouched "$work/canary.log" "$host"; done
}

case_rollout() {
    step "case 3: the good hosts first, batches [1, 2, 1], from the dnf repository"
    local host served_before
    write_inventory "$work/rollout.yml" host1 host2 host3 host4
    served_before=$(wc -l <"$work/http.log")
    if playbook "$work/rollout.log" -i "$work/rollout.yml" -e '{"hostprep_batches": [1, 2, 1]}'; then
        fail "rollout: ansible-playbook succeeded"
    else
        pass "rollout: ansible-playbook failed (host4)"
    fi
    for host in "${good_hosts[@]}"; do
        expect_recap "$work/rollout.log" "$host" failed=0 unreachable=0
        expect_rebooted "$host"
        expect_converged "$host"
    done
    if grep -q 'GET /hostprep-[^ ]*\.rpm HTTP/1.1" 200' "$work/http.log"; then
        pass "rollout: dnf fetched hostprep's RPM from the repository over HTTP"
    else
        fail "rollout: the repository served no RPM"
    fi
    if tail -n "+$((served_before + 1))" "$work/http.log" |
        grep -q 'GET /repodata/repomd\.xml\.asc HTTP/1.1" 200'; then
        pass "rollout: dnf fetched the metadata's signature (repomd.xml.asc) to check it"
    else
        fail "rollout: dnf never fetched repomd.xml.asc"
    fi
    for host in "${good_hosts[@]}"; do expect_signature_checks "$host"; done
    expect_recap "$work/rollout.log" host4 failed=1
    expect_failed_at "$work/rollout.log" host4 "Write the desired state" tinynotes
    if grep -q 'NO MORE HOSTS LEFT' "$work/rollout.log"; then
        pass "rollout: the play stopped after the failing batch"
    else
        fail "rollout: the play did not stop"
    fi
}

case_more() {
    step "case 4: host1 moves tinylegacy to install and tinychime.service to enable"
    local host root sum2 sum3 before
    write_inventory "$work/more.yml" host1:more.yml host2 host3
    before=$(state_sum host1); sum2=$(state_sum host2); sum3=$(state_sum host3)
    if playbook "$work/more-check.log" -i "$work/more.yml" --check --diff; then
        pass "more, check mode: ansible-playbook succeeded"
    else
        fail "more, check mode: ansible-playbook failed"
    fi
    expect_changed "$work/more-check.log" host1
    expect_recap "$work/more-check.log" host2 changed=0 failed=0
    expect_recap "$work/more-check.log" host3 changed=0 failed=0
    expect_same_state host1 "$before"
    if grep -qE '^\+ *- tinylegacy$' "$work/more-check.log" && grep -q 'rpm -q tinylegacy' "$work/more-check.log"; then
        pass "more, check mode: the diff and the plan's calls name tinylegacy"
    else
        fail "more, check mode: no diff or plan naming tinylegacy"
    fi

    if playbook "$work/more.log" -i "$work/more.yml"; then
        pass "more: ansible-playbook succeeded"
    else
        fail "more: ansible-playbook failed"
    fi
    expect_changed "$work/more.log" host1
    expect_recap "$work/more.log" host2 changed=0 failed=0
    expect_recap "$work/more.log" host3 changed=0 failed=0
    root=$(boot_host_root host1)
    if [ -e "$root/usr/share/sandbox-demo/tinylegacy" ] &&
        exists "$root/etc/systemd/system/multi-user.target.wants/tinychime.service"; then
        pass "host1: tinylegacy installed and tinychime.service enabled"
    else
        fail "host1: tinylegacy not installed or tinychime.service not enabled"
    fi
    expect_same_state host2 "$sum2"
    expect_same_state host3 "$sum3"
    expect_boots host1 2
}

case_second_run() {
    step "case 5: the same play again on the three converged hosts"
    local host
    if playbook "$work/again.log" -i "$work/more.yml"; then
        pass "second run: ansible-playbook succeeded"
    else
        fail "second run: ansible-playbook failed"
    fi
    for host in "${good_hosts[@]}"; do
        expect_recap "$work/again.log" "$host" changed=0 failed=0
        expect_boots "$host" 2
    done
}

case_misspelt() {
    step "case 6: host2 gets a configuration with misspelt keys"
    local before
    write_inventory "$work/misspelt.yml" host2:misspelt.yml
    before=$(state_sum host2)
    if playbook "$work/misspelt.log" -i "$work/misspelt.yml"; then
        fail "misspelt: ansible-playbook succeeded"
    else
        pass "misspelt: ansible-playbook failed"
    fi
    expect_recap "$work/misspelt.log" host2 failed=1
    expect_failed_at "$work/misspelt.log" host2 "Write the desired state" rpm_package
    expect_same_state host2 "$before"
}

# inside HOST COMMAND...: runs COMMAND in the running host for a moment, as its admin would.
inside() {
    local init; init=$(cat "$(boot_host_dir "$1")/init.pid"); shift
    timeout 60 nsenter -t "$init" -m -p -- env -i HOME=/root PATH="$BOOT_INSIDE_PATH" "$@"
}

# drifted_back HOST: tinynotes installed and tinybeacon.service enabled in the running host.
drifted_back() {
    inside "$1" rpm -q tinynotes >/dev/null && [ "$(inside "$1" systemctl is-enabled tinybeacon.service)" = enabled ]
}

case_drift() {
    step "case 7: host2 drifts: rpm -e tinynotes, systemctl disable tinybeacon.service"
    local sum1 sum3
    inside host2 rpm -e tinynotes 2>&1 | sed 's/^/    /'
    inside host2 systemctl disable tinybeacon.service 2>&1 | sed 's/^/    /'
    sum1=$(state_sum host1); sum3=$(state_sum host3)
    if playbook "$work/drift-check.log" -i "$work/more.yml" --check --diff; then
        pass "drift, check mode: ansible-playbook succeeded"
    else
        fail "drift, check mode: ansible-playbook failed"
    fi
    expect_changed "$work/drift-check.log" host2
    expect_recap "$work/drift-check.log" host1 changed=0 failed=0
    expect_recap "$work/drift-check.log" host3 changed=0 failed=0
    if grep -q 'dnf -y -v install tinynotes' "$work/drift-check.log" &&
        grep -q 'systemctl enable tinybeacon.service' "$work/drift-check.log"; then
        pass "drift, check mode: the plan's calls put tinynotes and tinybeacon.service back"
    else
        fail "drift, check mode: no plan that puts tinynotes and tinybeacon.service back"
    fi
    if drifted_back host2; then fail "drift, check mode: host2 was changed"
    else pass "drift, check mode: host2 is still drifted"; fi

    if playbook "$work/drift.log" -i "$work/more.yml"; then
        pass "drift: ansible-playbook succeeded"
    else
        fail "drift: ansible-playbook failed"
    fi
    expect_changed "$work/drift.log" host2
    expect_recap "$work/drift.log" host1 changed=0 failed=0
    expect_recap "$work/drift.log" host3 changed=0 failed=0
    if drifted_back host2; then pass "host2: tinynotes installed and tinybeacon.service enabled again"
    else fail "host2: tinynotes or tinybeacon.service not back"; fi
    expect_boots host2 2
    expect_same_state host1 "$sum1"
    expect_same_state host3 "$sum3"
}

case_unreachable() {
    step "case 8: host3 powered off, in the first batch with host1; host2 in the second"
    touch "$(boot_host_dir host3)/stop"
    boot_host_poweroff host3
    boot_pid_wait_gone "${supervisor[host3]}" 60 || boot_host_stop host3
    wait "${supervisor[host3]}" 2>/dev/null || true
    unset "supervisor[host3]"
    write_inventory "$work/unreachable.yml" host3 host1:more.yml host2
    local code=0
    playbook "$work/unreachable.log" -i "$work/unreachable.yml" -e '{"hostprep_batches": [2, 1]}' || code=$?
    if [ "$code" = 4 ]; then pass "unreachable: ansible-playbook exited 4 (a host unreachable)"
    else fail "unreachable: ansible-playbook exited $code, not 4"; fi
    expect_recap "$work/unreachable.log" host3 unreachable=1 failed=0
    expect_recap "$work/unreachable.log" host1 changed=0 failed=0
    expect_recap "$work/unreachable.log" host2 changed=0 failed=0
}

case_missing_key() {
    step "case 9: host1 is told to take the repository's key from where there is none"
    local before task
    write_inventory "$work/missing-key.yml" host1:missing-key.yml
    before=$(state_sum host1)
    if playbook "$work/missing-key.log" -i "$work/missing-key.yml"; then
        fail "missing key: ansible-playbook succeeded"
    else
        pass "missing key: ansible-playbook failed"
    fi
    expect_recap "$work/missing-key.log" host1 failed=1
    task=$(awk '/^TASK \[/ { task = $0 } index($0, "fatal: [host1]") == 1 { print task }' \
        "$work/missing-key.log")
    if [[ "$task" == *"hostprep : Stop where the key cannot be had]"* ]]; then
        pass "host1: failed at \"Stop where the key cannot be had\""
    else
        fail "host1: failed at ${task:-no task}, not at the key's import"
    fi
    # Ansible's YAML output doubles the quote of "hostprep's" and folds the line after the address.
    if grep -q "cannot be imported from http://127.0.0.1:8080/RPM-GPG-KEY-missing:" \
        "$work/missing-key.log"; then
        pass "host1: the role's message names the key's address"
    else
        fail "host1: no message naming the key's address"
    fi
    expect_same_state host1 "$before"
}

main() {
    [ $# -eq 1 ] || boot_fail "usage: fleet-test.sh RPM|DIR"
    local started=$SECONDS host base
    require_tools
    boot_require_machine
    rpm=$(find_rpm "$1")
    work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-fleet-$$.XXXXXX")
    boot_session_start "$work"
    trap finish EXIT
    step "rolling out $rpm"
    boot_repos_build
    boot_netns_new; netns=$BOOT_NETNS
    make_keys
    write_ansible_config
    base=$(boot_base_package "$rpm")
    make_hosts "$base"
    step "four hosts made in $((SECONDS - started)) s; booting them"
    local booted=$SECONDS
    start_hosts
    for host in "${hosts[@]}"; do wait_for_sshd "$host" || boot_fail "$host has no sshd"; done
    step "four hosts up with sshd in $((SECONDS - booted)) s"
    install_collection
    serve_repository
    make_checkout

    case_check
    case_canary
    case_rollout
    case_more
    case_second_run
    case_misspelt
    case_drift
    case_unreachable
    case_missing_key

    step "stopping the hosts"
    stop_ssh_masters
    stop_hosts
    boot_session_end
    boot_leftovers_check
    step "finished in $((SECONDS - started)) s with $CHECKS_FAILED failure(s)"
    [ "$CHECKS_FAILED" -eq 0 ]
}

main "$@"
