# shellcheck shell=bash
# The rpm and dnf set-up of a sandboxed RPM host, and the package that stands for its base
# system, shared by the sandbox tests and the booted host of tests/boot/. Source it; it defines
# functions only.

# configure_rpm_host ROOT: writes the rpm, dnf and unit preset configuration of a new host whose
# root is ROOT and empties its rpm database folder. dnf sees the repositories sandbox-base and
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
    # As on Fedora and EL, a package's unit stays disabled until the administrator enables it;
    # Debian's presets would enable every unit that a package's scriptlet presets.
    mkdir -p "$root/etc/systemd/system-preset"
    echo 'disable *' >"$root/etc/systemd/system-preset/99-default-disable.preset"
    write_repository sandbox-base base 1 >"$root/etc/yum.repos.d/sandbox.repo"
    write_repository sandbox-extras extras 0 >>"$root/etc/yum.repos.d/sandbox.repo"
    write_repository sandbox-testing testing 1 >>"$root/etc/yum.repos.d/sandbox.repo"
}

# write_repository ID FOLDER ENABLED: prints one repository definition.
write_repository() {
    printf '[%s]\nname=Sandbox %s\nbaseurl=file:///sandbox/repos/%s\nenabled=%s\ngpgcheck=0\n\n' \
        "$1" "$2" "$2" "$3"
}

# write_base_system_spec [--dnf5] RPM...: prints the recipe of sandbox-base-system, a package
# without files that provides what RPM... require beyond rpm itself and each other: what the
# machine under a sandboxed host has (libraries, /bin/sh, grep, dnf's plugins) but its rpm
# database does not know. Of a requirement with alternatives, "(A or B ...)", it provides the
# first, A; with --dnf5 (the dnf 5 host), the first that names dnf 5 (dnf5-...), if any.
write_base_system_spec() {
    local line name operator version provided dnf5=
    if [ "$1" = --dnf5 ]; then dnf5=1; shift; fi
    provided=$(rpm -qp --provides "$@" | awk '{ print $1 }')
    printf '%s\n' 'Name: sandbox-base-system' 'Version: 1' 'Release: 1' 'License: MIT' \
        'BuildArch: noarch' 'Summary: What the Debian base of a sandboxed host has outside rpm'
    rpm -qp --requires "$@" | sort -u | while IFS= read -r line; do
        case $line in
            rpmlib\(*) continue ;;
            \(*) line=${line#(}; line=${line%)}
                if [ -n "$dnf5" ] && [[ " or $line" == *" or dnf5-"* ]]; then
                    line=dnf5-${line#*dnf5-}
                fi
                line=${line%% or *} ;;
        esac
        read -r name operator version <<<"$line"
        grep -qxF "$name" <<<"$provided" && continue
        case $operator in
            '>=' | '=' | '<=') echo "Provides: $name = $version" ;;
            *) echo "Provides: $name" ;;
        esac
    done
    printf '%s\n' '%description' 'Provides what the RPMs under test require of the base system.' \
        '%files'
}

# build_base_system_package DIR [--dnf5] RPM...: builds sandbox-base-system for RPM... in DIR (a
# build folder of its own); prints the path of the package.
build_base_system_package() {
    local dir=$1; shift
    mkdir -p "$dir"
    write_base_system_spec "$@" >"$dir/sandbox-base-system.spec"
    # --nodeps and a database of our own keep rpmbuild off the machine's rpm database.
    rpmbuild --quiet -bb --nodeps --define "_topdir $dir" --define "_dbpath $dir/rpmdb" \
        "$dir/sandbox-base-system.spec" >/dev/null
    echo "$dir/RPMS/noarch/sandbox-base-system-1-1.noarch.rpm"
}
