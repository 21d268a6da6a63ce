# shellcheck shell=bash disable=SC2154 # status and command come from the script that sources it
# hostprepctl verify and reset --drifted on the real rpm and dnf of a sandboxed host, for the
# inside scripts that end with a converged host (e2e-inside.sh on dnf 4, dnf5-inside.sh on dnf 5).
# Source it after checks.sh and the script's own helpers (installed, not_installed, dnf_lists),
# with the script's `command` (hostprep and its arguments) and `status` (its status file) set.
# It defines functions only.

verify_tools=/opt/sandbox-tools
verify_config=/root/verify-config.yaml

# verified_calls_are CALL...: whether calls.log holds exactly these calls, in order ("tool arg").
verified_calls_are() { [ "$(tr '\037' ' ' <"$verify_tools/calls.log")" = "$(printf '%s\n' "$@")" ]; }
# flag_in_status GROUP KEY: the value of GROUP.KEY in the status file.
flag_in_status() {
    awk -v group="$1:" -v key="$2:" '
        /^[^ ]/ { current = $1; next }
        current == group && $1 == key { print $2 }' "$status" 2>/dev/null
}
# flags_now_are VALUE FLAG...: whether every FLAG (GROUP.KEY) holds VALUE.
flags_now_are() {
    local value=$1 flag; shift
    for flag do [ "$(flag_in_status "${flag%%.*}" "${flag#*.}")" = "$value" ] || return 1; done
}
# said FILE TEXT: whether FILE holds exactly TEXT.
said() { [ "$(cat "$1")" = "$2" ]; }
# json_holds FILE TEXT: whether the JSON in FILE holds TEXT as it stands.
json_holds() { grep -qF -- "$2" "$1"; }
not_in_effect_objects() { grep -o '"in_effect":false}' "$1" | wc -l; }

# run_verify OUT ARG...: hostprepctl verify ARG... on the verify configuration, its output in
# OUT and the probes it started in calls.log; shows both and returns verify's exit status.
run_verify() {
    local out=$1 code=0; shift
    : >"$verify_tools/calls.log"
    hostprepctl --config "$verify_config" verify "$@" >"$out" 2>"$out.err" || code=$?
    echo "  hostprepctl verify $* exited with status $code; it said:"
    sed 's/^/    /' "$out" "$out.err"
    echo "  the probes it started:"
    tr '\037' ' ' <"$verify_tools/calls.log" | sed 's/^/    /'
    return "$code"
}

# check_verify_on_real_tools LISTING DISABLE INSTALL FLIP...: with the run converged, verify
# reads the real rpm and the real dnf's repository listing LISTING ("dnf repolist --all" or "dnf
# repo list --all") and finds every entry in effect; the host is then drifted with the real tools
# (rpm -e of tinynotes, and FLIP, the real dnf's own command that enables sandbox-testing); verify
# names exactly those two entries, reset --drifted resets exactly their categories, and the next
# run puts them back with hostprep's calls DISABLE (of sandbox-testing) and INSTALL (of tinynotes)
# and no other category's. The units and images are left out of the verify configuration: systemctl and
# docker are stand-ins here, whose answers do not read as the real tools'.
check_verify_on_real_tools() {
    local listing=$1 disable=$2 install=$3 code; shift 3
    local drifted=(rpm_repositories.remove rpm_packages.install)
    local kept=(rpm_repositories.add rpm_packages.update rpm_packages.override rpm_packages.uninstall
        systemd_units.enable systemd_units.disable docker_images.pull)
    awk '/^[^ ]/ { skip = ($1 == "systemd_units:" || $1 == "docker_images:") } !skip' \
        /sandbox/e2e-config.yaml >"$verify_config"
    local probes=("$listing" "rpm -q tinyedit-classic tinyedit-modern tinylegacy tinynotes tinyweather")

    echo "hostprepctl verify on the converged host, its repositories and packages:"
    code=0; run_verify /root/verify-converged || code=$?
    check "verify exits 0 on the converged host" test "$code" -eq 0
    check "verify names no entry" said /root/verify-converged ""
    check "verify started the repository listing and one rpm -q, nothing else" \
        verified_calls_are "${probes[@]}"
    code=0; run_verify /root/verify-converged.json --json || code=$?
    # Absent would be in effect too: "disabled" shows that dnf's listing of a disabled one is read.
    check "verify --json finds sandbox-testing listed as disabled" json_holds /root/verify-converged.json \
        '{"key":"rpm_repositories.remove","entry":"sandbox-testing","declared":"disabled","found":"disabled","in_effect":true}'
    check "and sandbox-extras as enabled" json_holds /root/verify-converged.json \
        '{"key":"rpm_repositories.add","entry":"sandbox-extras","declared":"enabled","found":"enabled","in_effect":true}'

    echo "Drifting the host with the real tools: rpm -e --nodeps tinynotes; $*"
    /usr/bin/rpm -e --nodeps tinynotes
    "$@" >/dev/null
    check "tinynotes is gone" not_installed tinynotes
    check "dnf lists sandbox-testing as enabled" dnf_lists enabled sandbox-testing
    cp "$status" /root/status-before-reset

    code=0; run_verify /root/verify-drifted || code=$?
    check "verify exits 2 on the drifted host" test "$code" -eq 2
    check "verify names exactly the two drifted entries, with their status keys" \
        said /root/verify-drifted "$(printf '%s\n' \
            'rpm_repositories.remove: "sandbox-testing": found enabled, declared disabled' \
            'rpm_packages.install: "tinynotes": found not installed, declared installed')"
    code=0; run_verify /root/verify-drifted.json --json || code=$?
    check "verify --json exits 2 too" test "$code" -eq 2
    check "verify --json lists the two drifted categories" json_holds /root/verify-drifted.json \
        '"in_effect":false,"drifted":["rpm_repositories.remove","rpm_packages.install"]'
    check "verify --json carries the drifted repository" json_holds /root/verify-drifted.json \
        '{"key":"rpm_repositories.remove","entry":"sandbox-testing","declared":"disabled","found":"enabled","in_effect":false}'
    check "verify --json carries the drifted package" json_holds /root/verify-drifted.json \
        '{"key":"rpm_packages.install","entry":"tinynotes","declared":"installed","found":"not installed","in_effect":false}'
    check "verify --json marks no other entry" test "$(not_in_effect_objects /root/verify-drifted.json)" -eq 2

    echo "hostprepctl reset --drifted:"
    : >"$verify_tools/calls.log"
    code=0
    hostprepctl --config "$verify_config" --status "$status" reset --drifted \
        >/root/reset-drifted 2>&1 || code=$?
    sed 's/^/    /' /root/reset-drifted
    check "reset --drifted exits 0" test "$code" -eq 0
    check "it names the entries and says which categories it reset" \
        said /root/reset-drifted "$(printf '%s\n' \
            'rpm_repositories.remove: "sandbox-testing": found enabled, declared disabled' \
            'rpm_packages.install: "tinynotes": found not installed, declared installed' \
            'reset rpm_repositories.remove: 1 entry not in effect' \
            'reset rpm_packages.install: 1 entry not in effect')"
    check "it probed as verify does, and changed nothing on the host" verified_calls_are "${probes[@]}"
    check "the drifted categories' flags are false" flags_now_are false "${drifted[@]}"
    check "every other category's flag is still true" flags_now_are true "${kept[@]}"
    check "no reboot is recorded" flags_now_are false system.rebooted

    echo "The next run: ${command[*]}"
    : >"$verify_tools/calls.log"
    code=0
    "${command[@]}" 2>/root/converge-run.log || code=$?
    sed 's/^/    /' /root/converge-run.log
    check "the next run exits 0" test "$code" -eq 0
    check "it ran the two reset categories only" verified_calls_are \
        "$disable" "rpm -q tinynotes" "rpm -q tinyweather" "$install"
    check "it put tinynotes back" installed tinynotes
    check "it disabled sandbox-testing again" dnf_lists disabled sandbox-testing
    check "every flag is true again" flags_now_are true "${drifted[@]}" "${kept[@]}"
    code=0; run_verify /root/verify-again || code=$?
    check "verify exits 0 again" test "$code" -eq 0
    check "and names no entry" said /root/verify-again ""
}
