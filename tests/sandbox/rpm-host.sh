# shellcheck shell=bash
# The rpm and dnf set-up of a sandboxed RPM host, shared by sandbox.sh and the booted host of
# tests/boot/. Source it; it defines functions only.

# configure_rpm_host ROOT: writes the rpm and dnf configuration of a new host whose root is
# ROOT and empties its rpm database folder. dnf sees the repositories sandbox-base and
# sandbox-testing (enabled) and sandbox-extras (disabled), at file:///sandbox/repos/.
configure_rpm_host() {
    local root=$1
    mkdir -p "$root/etc/rpm" "$root/etc/dnf/plugins" "$root/etc/yum.repos.d"
    # Debian's rpm would keep its database under the home directory, where dnf does not look.
    echo '%_dbpath /var/lib/rpm' >"$root/etc/rpm/macros.sandbox"
    rm -rf "$root/var/lib/rpm" "$root/var/lib/dnf" "$root/var/cache/dnf"
    mkdir -p "$root/var/lib/rpm"
    cat >"$root/etc/dnf/dnf.conf" <<'CONF'
[main]
gpgcheck=0
installonly_limit=3
clean_requirements_on_remove=True
best=False
skip_if_unavailable=False
reposdir=/etc/yum.repos.d
CONF
    # Debian's dnf-plugins-core turns these on; local fails every install on GPG keys and
    # show-leaves adds output that a Fedora host does not show.
    printf '[main]\nenabled=0\n' >"$root/etc/dnf/plugins/local.conf"
    printf '[main]\nenabled=0\n' >"$root/etc/dnf/plugins/show-leaves.conf"
    write_repository sandbox-base base 1 >"$root/etc/yum.repos.d/sandbox.repo"
    write_repository sandbox-extras extras 0 >>"$root/etc/yum.repos.d/sandbox.repo"
    write_repository sandbox-testing testing 1 >>"$root/etc/yum.repos.d/sandbox.repo"
}

# write_repository ID FOLDER ENABLED: prints one repository definition.
write_repository() {
    printf '[%s]\nname=Sandbox %s\nbaseurl=file:///sandbox/repos/%s\nenabled=%s\ngpgcheck=0\n\n' \
        "$1" "$2" "$2" "$3"
}
