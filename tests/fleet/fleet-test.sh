#!/usr/bin/env bash
# The fleet test: rolls hostprep out with deploy/ansible/site.yml over real SSH across four
# booted RPM hosts, which share one private network namespace made here (nothing leaves the
# machine). Three hosts declare a state that hostprep can reach; the fourth declares a
# conflicting one.
#   1. canary: the conflicting host first, batches [1, 3]: it fails and no other host is touched.
#   2. rollout: the good hosts first, batches [1, 3]: each of them installs hostprep, runs it,
#      is rebooted by Ansible (its container exits 133 and is booted again) and converges; the
#      conflicting host fails alone in the last batch, with hostprep's conflict lines in
#      Ansible's output, and the play stops there.
#   3. idempotence: a second run on the three converged hosts changes nothing.
# Usage: fleet-test.sh RPM|--build-rpm
#   RPM is the hostprep binary RPM to roll out; --build-rpm builds it with scripts/build-rpm.sh.
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# what a booted host needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=fleet-hosts.sh
. "$here/fleet-hosts.sh"

hosts=(host1 host2 host3 host4)
good_hosts=(host1 host2 host3)
declare -A port=([host1]=2201 [host2]=2202 [host3]=2203 [host4]=2204)
failures=0
started=$SECONDS

step() { printf 'fleet: %s\n' "$*"; }
pass() { printf 'fleet: PASS %s\n' "$*"; }
fail() { printf 'fleet: FAIL %s\n' "$*"; failures=$((failures + 1)); }
skip() { printf 'fleet: SKIP %s\n' "$*" >&2; exit 77; }

# require_tools: a missing tool fails the test, since scripts/install-deps.sh brings them all.
require_tools() {
    local tool
    for tool in ansible-playbook ssh ssh-keygen /usr/sbin/sshd rpmbuild createrepo_c dnf \
        systemd-nspawn unshare nsenter ip; do
        command -v "$tool" >/dev/null ||
            { echo "fleet: $tool is missing; scripts/install-deps.sh installs it" >&2; exit 1; }
    done
}

# make_keys: the key pair of this run, and a host key for each host, all under $work/ssh.
make_keys() {
    local host
    mkdir -p "$work/ssh"
    ssh-keygen -q -t ed25519 -N '' -C "fleet-test-$$" -f "$work/ssh/id_ed25519"
    : >"$work/ssh/known_hosts"
    for host in "${hosts[@]}"; do
        ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$work/ssh/$host-host-key"
        printf '[127.0.0.1]:%s %s\n' "${port[$host]}" "$(cut -d' ' -f1,2 "$work/ssh/$host-host-key.pub")" \
            >>"$work/ssh/known_hosts"
    done
}

# add_sshd HOST ROOT: lets the host's sshd listen on its own port of 127.0.0.1 with its own
# key, and admit root with the run's key pair only.
add_sshd() {
    local host=$1 root=$2
    mkdir -p "$root/etc/ssh/sshd_config.d"
    install -m 600 "$work/ssh/$host-host-key" "$root/etc/ssh/fleet_host_ed25519_key"
    install -m 644 "$work/ssh/id_ed25519.pub" "$root/etc/ssh/fleet_authorized_keys"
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
}

# write_inventory FILE HOST...: the inventory of the fleet, its hosts in the given order (which
# is the order of the batches).
write_inventory() {
    local file=$1 host; shift
    {
        echo 'hostprep_fleet:'
        echo '  hosts:'
        for host do printf '    %s:\n      ansible_port: %s\n' "$host" "${port[$host]}"; done
    } >"$file"
}

# playbook LOG ARG...: runs the example playbook in the fleet's network namespace with the
# test's inventory and group variables; its output goes to LOG and to standard output.
playbook() {
    local log=$1 code=0; shift
    ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_PRIVATE_KEY_FILE=$work/ssh/id_ed25519 \
        ANSIBLE_FORCE_COLOR=0 ANSIBLE_NOCOLOR=1 \
        fleet_in_network ansible-playbook "$top/deploy/ansible/site.yml" \
        -e "hostprep_rpm_file=$rpm" "$@" >"$log" 2>&1 || code=$?
    sed 's/^/    /' "$log"
    return "$code"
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
local_tmp = $work/ansible-local
[ssh_connection]
ssh_args = -o UserKnownHostsFile=$work/ssh/known_hosts -o StrictHostKeyChecking=yes -o ControlMaster=auto -o ControlPersist=60s -o ControlPath=$work/ssh/cm-%C
EOF
}

# stop_ssh_masters: ends the SSH connections that Ansible keeps open for reuse.
stop_ssh_masters() {
    local pids
    pids=$(pgrep -f "ssh: $work/ssh/cm-") || return 0
    kill $pids 2>/dev/null || true
}

# recap_line LOG HOST: the PLAY RECAP line of HOST in LOG.
recap_line() {
    sed -n '/^PLAY RECAP/,$p' "$1" | grep -E "^$2 +:" || true
}

# expect_recap LOG HOST FIELD=VALUE...: checks fields of HOST's recap line.
expect_recap() {
    local log=$1 host=$2 line pair; shift 2
    line=$(recap_line "$log" "$host")
    for pair do
        if [[ " $line " != *" $pair "* ]]; then
            fail "$host: recap has no $pair: ${line:-no recap line}"
            return
        fi
    done
    pass "$host: recap $*"
}

# expect_no_recap LOG HOST: checks that the play never reached HOST.
expect_no_recap() {
    if [ -z "$(recap_line "$1" "$2")" ]; then pass "$2: untouched (not in the recap)"
    else fail "$2: the play reached it: $(recap_line "$1" "$2")"; fi
}

# The status keys that the fleet's state records once a host has converged: every category but
# the images, which it does not declare, and the reboot.
converged_keys=(system.rebooted rpm_repositories.add rpm_repositories.remove rpm_packages.update
    rpm_packages.override rpm_packages.install rpm_packages.uninstall systemd_units.enable
    systemd_units.disable)

# expect_converged HOST: the host's status file, read from its root, records every key above.
expect_converged() {
    local host=$1 missing
    # shellcheck disable=SC2016
    missing=$(fleet_host_root_file "$host" /var/lib/hostprep/hostprep-status.yaml |
        /usr/bin/python3 -c '
import sys, yaml
status = yaml.safe_load(sys.stdin) or {}
print(" ".join(k for k in sys.argv[1:]
               if (status.get(k.split(".")[0]) or {}).get(k.split(".")[1]) is not True))
' "${converged_keys[@]}")
    if [ -z "$missing" ]; then pass "$host: status file records the reboot and every category"
    else fail "$host: status file does not record: $missing"; fi
}

# expect_rebooted HOST: the host's container exited 133 once and was booted again.
expect_rebooted() {
    local boots
    boots=$(fleet_host_boots "$1")
    if [ "$boots" = 2 ]; then pass "$1: rebooted once by Ansible (booted $boots times)"
    else fail "$1: booted $boots times, not 2"; fi
}

main() {
    [ $# -eq 1 ] || { echo "usage: fleet-test.sh RPM|--build-rpm" >&2; exit 2; }
    require_tools
    fleet_probe || skip "$fleet_refusal"
    work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-fleet-$$.XXXXXX")
    trap 'stop_ssh_masters; fleet_cleanup; rm -rf "$work"' EXIT
    trap 'exit 1' INT TERM
    if [ "$1" = --build-rpm ]; then
        step "building the RPM"
        rpm=$(bash "$top/scripts/build-rpm.sh" "$work/rpm" | tail -n 1)
    else
        rpm=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    fi
    step "building the sandbox repositories"
    mkdir -p "$work/sandbox"
    bash "$top/tests/sandbox/build-repos.sh" "$work/sandbox"
    make_keys
    write_ansible_config
    cp -r "$here/group_vars" "$here/host_vars" "$work/"
    fleet_start_network
    for host in "${hosts[@]}"; do
        fleet_make_host "$host" "$work/sandbox" "$rpm" add_sshd
    done
    local boot_started=$SECONDS
    for host in "${hosts[@]}"; do fleet_boot_host "$host"; done
    for host in "${hosts[@]}"; do
        fleet_wait_for_port "$host" "${port[$host]}" || { fail "$host: no sshd"; exit 1; }
    done
    step "four hosts booted with sshd in $((SECONDS - boot_started)) s"

    step "case 1: the conflicting host leads the rollout"
    write_inventory "$work/canary.yml" host4 host1 host2 host3
    if playbook "$work/canary.log" -i "$work/canary.yml" -e '{"hostprep_batches": [1, 3]}'; then
        fail "canary: ansible-playbook succeeded"
    else
        pass "canary: ansible-playbook failed"
    fi
    expect_recap "$work/canary.log" host4 failed=1
    for host in "${good_hosts[@]}"; do expect_no_recap "$work/canary.log" "$host"; done

    step "case 2: rollout, the good hosts first"
    local rollout_started=$SECONDS
    write_inventory "$work/rollout.yml" host1 host2 host3 host4
    if playbook "$work/rollout.log" -i "$work/rollout.yml" -e '{"hostprep_batches": [1, 3]}'; then
        fail "rollout: ansible-playbook succeeded"
    else
        pass "rollout: ansible-playbook failed"
    fi
    step "rollout took $((SECONDS - rollout_started)) s"
    for host in "${good_hosts[@]}"; do
        expect_recap "$work/rollout.log" "$host" failed=0 unreachable=0
        expect_rebooted "$host"
        expect_converged "$host"
    done
    expect_recap "$work/rollout.log" host4 failed=1
    if grep -q 'Duplication conflists found' "$work/rollout.log"; then
        pass "host4: hostprep's conflict lines are in Ansible's output"
    else
        fail "host4: no conflict lines in Ansible's output"
    fi
    if grep -q 'NO MORE HOSTS LEFT' "$work/rollout.log"; then
        pass "rollout: the play stopped after the failing batch"
    else
        fail "rollout: the play did not stop"
    fi

    step "case 3: a second run on the converged hosts"
    write_inventory "$work/again.yml" host1 host2 host3
    if playbook "$work/again.log" -i "$work/again.yml"; then
        pass "second run: ansible-playbook succeeded"
    else
        fail "second run: ansible-playbook failed"
    fi
    for host in "${good_hosts[@]}"; do
        expect_recap "$work/again.log" "$host" changed=0 failed=0
    done

    stop_ssh_masters
    fleet_stop_hosts
    fleet_cleanup
    fleet_check_leftovers || fail "leftovers: $fleet_leftovers"
    step "finished in $((SECONDS - started)) s with $failures failure(s)"
    [ "$failures" -eq 0 ]
}

main "$@"
