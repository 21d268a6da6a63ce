#!/bin/sh
# Runs inside the booted host of repo-test.sh as repo-admin.service: the administrator's steps of
# this boot, named in /etc/repo-admin.step, with the host's own dnf, rpm and systemctl. Records
# what the harness checks in /var/lib/repo-admin/, one value a file, and the tools' output in
# *.log files there.
out=/var/lib/repo-admin
wants=/etc/systemd/system/multi-user.target.wants/hostprep.service
mkdir -p "$out"

# run NAME COMMAND...: runs COMMAND with its output in NAME.log and its exit status in NAME.status.
run() {
    name=$1; shift
    echo "\$ $*" >"$out/$name.log"
    "$@" >>"$out/$name.log" 2>&1
    echo $? >"$out/$name.status"
}
# unit_state: ActiveState/Result/ExecMainStatus of hostprep.service.
unit_state() {
    for property in ActiveState Result ExecMainStatus; do
        systemctl show -p "$property" --value hostprep.service
    done | paste -sd/
}

case $(cat /etc/repo-admin.step) in
    install)
        run refusals bash /usr/local/libexec/signature/signature-refusals.sh \
            http://127.0.0.1:8080/ "$out/refusals"
        # The key that the repository publishes, as the README has the administrator import it
        # (with Python where there is no curl: the dnf 5 host).
        key_url=http://127.0.0.1:8080/hostprep/RPM-GPG-KEY-hostprep
        if command -v curl >/dev/null; then
            curl -fsS -o /root/RPM-GPG-KEY-hostprep "$key_url"
        else
            python3 -c 'import sys, urllib.request; urllib.request.urlretrieve(sys.argv[1], sys.argv[2])' \
                "$key_url" /root/RPM-GPG-KEY-hostprep
        fi
        run import-key rpm --import /root/RPM-GPG-KEY-hostprep
        run install dnf -y install hostprep
        rpm -q --qf "%{NAME}-%{VERSION}-%{RELEASE}" hostprep >"$out/version"
        run verify rpm -V hostprep
        systemctl is-enabled hostprep.service >"$out/enabled-after-install" 2>&1
        # A desired state with nothing to do, and options that neither update nor reboot.
        printf 'variant: fedora\nversion: 1.0\n' >>/etc/hostprep/hostprep.yaml
        sed -i 's/^HOSTPREP_OPTIONS=.*/HOSTPREP_OPTIONS="--units --images"/' /etc/sysconfig/hostprep
        # shellcheck disable=SC3044 # "enable" names this step's log for run(), not a builtin
        run enable systemctl enable --now hostprep.service
        unit_state >"$out/state-after-enable"
        ;;
    upgrade-remove)
        unit_state >"$out/state-before-upgrade"
        cp /etc/hostprep/hostprep.yaml "$out/config-before-upgrade"
        cp /etc/sysconfig/hostprep "$out/options-before-upgrade"
        systemctl show -p InvocationID --value hostprep.service >"$out/invocation-before-upgrade"
        run upgrade dnf -y --refresh upgrade hostprep
        rpm -q --qf "%{NAME}-%{VERSION}-%{RELEASE}" hostprep >"$out/version"
        cp /etc/hostprep/hostprep.yaml "$out/config-after-upgrade"
        cp /etc/sysconfig/hostprep "$out/options-after-upgrade"
        systemctl show -p InvocationID --value hostprep.service >"$out/invocation-after-upgrade"
        systemctl is-enabled hostprep.service >"$out/enabled-after-upgrade" 2>&1
        systemctl is-active hostprep.service >"$out/active-before-remove" 2>&1
        if [ -L "$wants" ]; then echo present; else echo absent; fi >"$out/wants-before-remove"
        run remove dnf -y remove hostprep
        systemctl is-active hostprep.service >"$out/active-after-remove" 2>&1
        if [ -L "$wants" ]; then echo present; else echo absent; fi >"$out/wants-after-remove"
        ;;
esac
