#!/usr/bin/env bash
# One round of the peer comparison, run inside a fresh sandbox (tests/sandbox/sandbox.sh) by
# scripts/bench.sh: converges the host with TOOL, then runs TOOL again on the converged host.
# Prints "times CONVERGE_MICROSECONDS RERUN_MICROSECONDS" and "state SIGNATURE" on standard
# output; the tools' own output goes to standard error.
# Usage: inside.sh hostprep|ansible
set -euo pipefail

# The real dnf and rpm first: the sandbox's recorders would add a shell to every call of
# hostprep's and none of Ansible's.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

tool_command() {
    case "$1" in
        hostprep)
            echo /usr/local/bin/hostprep --config /sandbox/hostprep.yaml --status /root/hostprep-status.yaml \
                --repo --update --override --install --uninstall ;;
        ansible)
            echo ansible-playbook -c local -i localhost, -e desired_state=/sandbox/hostprep.yaml /sandbox/playbook.yml ;;
        *)
            echo "inside.sh: unknown tool $1" >&2; exit 2 ;;
    esac
}

# timed COMMAND...: runs COMMAND with its output on standard error; prints its wall time in µs.
timed() {
    local start end
    start=$(date +%s%N)
    "$@" >&2 || { echo "inside.sh: $* failed" >&2; return 1; }
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

# The installed packages and the enabled repositories, in one line.
state_signature() {
    {
        rpm -qa | sort
        dnf -q repolist --enabled | awk 'NR > 1 { print "repo:" $1 }'
    } | tr '\n' ' '
}

cp /sandbox/hostprep /usr/local/bin/hostprep
# Ansible's worker processes need POSIX shared memory, which the sandbox's /dev lacks.
mkdir -p /dev/shm
mount -t tmpfs -o mode=1777 shm /dev/shm
read -ra command <<<"$(tool_command "${1:?usage: inside.sh hostprep|ansible}")"
converge=$(timed "${command[@]}")
rerun=$(timed "${command[@]}")
echo "times $converge $rerun"
echo "state $(state_signature)"
