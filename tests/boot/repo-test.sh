#!/usr/bin/env bash
# hostprep from its dnf repository on a booted RPM host (real systemd under systemd-nspawn), as
# an administrator keeps it: the signed repository that scripts/build-rpm.sh --sign made is
# served over HTTP in the test's network namespace, beside the forged copies that packaging.Rpm
# made of it, and a oneshot unit on the host (repo-admin) does the administrator's steps with
# the host's own dnf, rpm and systemctl while systemd runs, with gpgcheck=1 and repo_gpgcheck=1:
#
#   Boot 1: dnf refuses the forged repositories, and the signed one without a key
#           (tests/support/signature-refusals.sh); the administrator imports the repository's
#           key; `dnf install hostprep` by name; `rpm -V`; the unit stays disabled (preset); the
#           configuration and the options are edited (nothing to do, no update, no reboot);
#           `systemctl enable --now hostprep.service`.
#   Then the harness publishes 0.1.1, built here from a copy of the tree and signed with the same
#   key, in the same repository, and signs its renewed metadata.
#   Boot 2: hostprep.service ran at boot; `dnf upgrade hostprep` to 0.1.1 keeps the edited
#           configuration and does not restart the unit; `dnf remove hostprep` stops and
#           disables it.
#
# The unit gets RemainAfterExit=yes on this host, so that it stays active after its run and a
# restart by the package's scriptlets would show as a new invocation.
#
# Usage: repo-test.sh [--dnf5 CACHE_DIR] RPM_DIR GNUPGHOME [NEW_RPM_DIR]
#   --dnf5        the same on a dnf 5 host (tests/sandbox/dnf5-root.sh, its root kept in
#                 CACHE_DIR): dnf 5 refuses, installs, upgrades and removes, and hostprep's
#                 requirement of config-manager is met by dnf 5's side of its alternatives
#   RPM_DIR       as packaging.Rpm leaves it, with the signed repository in RPM_DIR/repo and its
#                 forged copies in RPM_DIR/forged
#   GNUPGHOME     the keyring of the key that signed it (tests/support/signing-key.sh)
#   NEW_RPM_DIR   the same of the next version (0.1.0 -> 0.1.1), kept from an earlier run of this
#                 test (its work folder's new/) with the same key, instead of building it again
# Exits 0 when every check passed, 1 when one failed, 77 (skipped) when the machine refuses
# namespaces, the overlay or nspawn. Takes a few minutes, most of them the build of 0.1.1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
boot_enter_private_mounts "$@"

dnf5_cache=
if [ "${1:-}" = --dnf5 ]; then dnf5_cache=$(realpath "${2:?--dnf5 needs a folder}"); shift 2; fi
usage="usage: repo-test.sh [--dnf5 CACHE_DIR] RPM_DIR GNUPGHOME [NEW_RPM_DIR]"
rpm_dir=$(realpath "${1:?$usage}")
keyring=$(realpath "${2:?$usage}")
prebuilt_new=${3:+$(realpath "$3")}
[ -f "$rpm_dir/repo/repodata/repomd.xml.asc" ] ||
    { echo "repo-test: no signed repository in $rpm_dir/repo (build-rpm.sh --sign makes it)" >&2; exit 1; }
[ -d "$rpm_dir/forged/tampered-metadata" ] ||
    { echo "repo-test: no forged repositories in $rpm_dir/forged (packaging.Rpm makes them)" >&2; exit 1; }
fingerprint=$(cat "$keyring/fingerprint") ||
    { echo "repo-test: no key in $keyring (tests/support/signing-key.sh makes it)" >&2; exit 1; }
arch=$(uname -m)
old_rpms=("$rpm_dir"/repo/hostprep-[0-9]*."$arch".rpm)
old_rpm=${old_rpms[0]}
[ -f "$old_rpm" ] || { echo "repo-test: no binary RPM in $rpm_dir/repo" >&2; exit 1; }
old_version=$(rpm -qp --qf '%{VERSION}' "$old_rpm")
new_version=${old_version%.*}.$((${old_version##*.} + 1))

BOOT_PROBE_UNITS=(repo-admin.service hostprep.service)
port=8080
results=/var/lib/repo-admin

boot_require_machine
command -v python3 >/dev/null || boot_fail "python3 is missing; scripts/install-deps.sh installs it"
# The work folder is kept when the test did not pass.
boot_session_begin repo repo-test
[ -z "$dnf5_cache" ] || boot_use_dnf5_root "$dnf5_cache"

# build_new_version: builds hostprep NEW_VERSION from a copy of the tree whose version alone is
# raised, signed with the key; leaves its binary and source RPMs in $work/new/repo.
build_new_version() {
    local tree=$work/tree
    mkdir -p "$tree"
    git -C "$top" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -f "$top/$file" ] && printf '%s\0' "$file"; done |
        tar -C "$top" --null --no-recursion --files-from=- -cf - | tar -C "$tree" -xf -
    sed -i "s/^project(hostprep VERSION $old_version /project(hostprep VERSION $new_version /" \
        "$tree/CMakeLists.txt"
    sed -i -e "s/^Version:\\( *\\)$old_version\$/Version:\\1$new_version/" \
        -e "/^%changelog/a * $(LC_ALL=C date -u '+%a %b %d %Y') hostprep developers <hostprep@localhost> - $new_version-1\\n- The upgrade of the booted-host repository test.\\n" \
        "$tree/packaging/hostprep.spec"
    GNUPGHOME=$keyring bash "$tree/scripts/build-rpm.sh" --without-check --sign "$fingerprint" \
        "$work/new" >"$work/build-new.log" 2>&1 ||
        { tail -n 30 "$work/build-new.log" >&2; boot_fail "building $new_version failed"; }
    bash "$top/tests/support/signing-key.sh" stop-agent "$keyring"
}

# signed_with_the_key RPM: whether RPM's signature is that of the key (the last 16 digits of its
# fingerprint are the key ID that rpm shows).
signed_with_the_key() {
    local keyid=${fingerprint: -16}
    rpm -qp --qf '%{RSAHEADER:pgpsig}\n' "$1" 2>/dev/null | grep -qi "Key ID ${keyid}$"
}

# publish RPM...: adds RPM... to the served repository, renews its metadata and signs it, as the
# publisher of a repository does.
publish() {
    local dir=$work/served/hostprep
    cp "$@" "$dir/"
    createrepo_c --quiet --update "$dir"
    GNUPGHOME=$keyring gpg --batch --yes --armor --detach-sign --local-user "$fingerprint" \
        --output "$dir/repodata/repomd.xml.asc" "$dir/repodata/repomd.xml" 2>/dev/null
    bash "$top/tests/support/signing-key.sh" stop-agent "$keyring"
}

# provision: a host that knows the repository (hostprep.repo with its baseurl and gpgkey set),
# holds sandbox-base-system for what both versions require of the machine, keeps
# hostprep.service active after its run, and runs the administrator's steps at each boot, with
# signature-refusals.sh and its checks in /usr/local/libexec/signature/.
provision() {
    local root url=http://127.0.0.1:$port/hostprep/
    root=$(boot_host_root repo)
    boot_host_new repo
    boot_host_dnf_install repo \
        "$(boot_base_package "$old_rpm" "$work"/new/repo/hostprep-[0-9]*."$arch".rpm)" >/dev/null
    sed -e "s|^baseurl=.*|baseurl=$url|" -e "s|^gpgkey=.*|gpgkey=${url}RPM-GPG-KEY-hostprep|" \
        "$rpm_dir/repo/hostprep.repo" >"$root/etc/yum.repos.d/hostprep.repo"
    mkdir -p "$root/usr/local/libexec/signature"
    cp "$top/tests/support/signature-refusals.sh" "$top/tests/support/checks.sh" \
        "$root/usr/local/libexec/signature/"
    mkdir -p "$root/etc/systemd/system/hostprep.service.d"
    printf '[Service]\nRemainAfterExit=yes\n' >"$root/etc/systemd/system/hostprep.service.d/remain.conf"
    boot_host_add_service "$root" repo-admin "$here/repo-admin.sh" <<'EOF'
[Unit]
Description=Repository test: the administrator's steps of this boot
Wants=network-online.target
After=network-online.target hostprep.service

[Service]
Type=oneshot
ExecStart=/usr/local/libexec/repo-admin

[Install]
WantedBy=multi-user.target
EOF
}

# boot STEP: boots the host once for the administrator's step STEP; waits until it settled,
# powers it off and copies what the step recorded to $work/STEP.
boot() {
    local root; root=$(boot_host_root repo)
    echo "$1" >"$root/etc/repo-admin.step"
    boot_host_start repo "$netns"
    boot_say "Boot for step '$1' (machine $(boot_host_machine repo))"
    boot_host_wait_ready repo 240 || boot_say "the boot did not settle within four minutes"
    boot_host_poweroff repo
    boot_host_wait repo 120 || true
    rm -rf "${work:?}/$1"
    cp -r "$root$results" "$work/$1" 2>/dev/null || mkdir -p "$work/$1"
    rm -rf "${root:?}$results"
    echo "  what the administrator's steps recorded:"
    tail -n +1 "$work/$1"/*.log 2>/dev/null | boot_indent
}

# recorded STEP NAME VALUE: the step recorded VALUE as NAME.
recorded() { [ "$(cat "$work/$1/$2" 2>/dev/null)" = "$3" ]; }
recorded_same() { cmp -s "$work/$1/$2" "$work/$1/$3"; }
fetched() { grep -q "\"GET /hostprep/$1 HTTP/1.[01]\" 200" "$work/http.log"; }
# same_invocation STEP: the step recorded one invocation of the unit before and after the
# upgrade.
same_invocation() {
    [ -s "$work/$1/invocation-before-upgrade" ] &&
        cmp -s "$work/$1/invocation-before-upgrade" "$work/$1/invocation-after-upgrade"
}

main() {
    boot_say "The repository test of hostprep; work folder $work"
    if [ -n "$prebuilt_new" ]; then
        boot_say "hostprep $new_version from $prebuilt_new"
        mkdir -p "$work/new/repo"
        cp "$prebuilt_new"/repo/hostprep-"$new_version"-*.rpm "$work/new/repo/"
    else
        boot_say "Building hostprep $new_version from a copy of the tree (scripts/build-rpm.sh --without-check --sign)"
        build_new_version
    fi
    local new_rpm
    new_rpm=$(echo "$work"/new/repo/hostprep-"$new_version"-*."$arch".rpm)
    signed_with_the_key "$new_rpm" || boot_fail "$new_rpm is not signed with the key $fingerprint"
    boot_say "Serving the signed repository of $old_version and its forged copies over HTTP on 127.0.0.1:$port in a private network namespace"
    mkdir -p "$work/served"
    cp -r "$rpm_dir/repo" "$work/served/hostprep"
    cp -r "$rpm_dir"/forged/* "$work/served/"
    boot_repos_build
    boot_netns_new; netns=$BOOT_NETNS
    boot_http_serve "$netns" "$work/served" "$port" "$work/http.log" hostprep/repodata/repomd.xml
    provision

    boot install
    check "dnf refuses the forged repositories, and the signed one without a key" \
        recorded install refusals.status 0
    check "the administrator imports the repository's key" recorded install import-key.status 0
    check "dnf install hostprep exits with status 0" recorded install install.status 0
    check "hostprep $old_version is installed" recorded install version "hostprep-$old_version-1"
    check "dnf fetched it over HTTP" fetched "hostprep-$old_version-1.$arch.rpm"
    check "rpm -V hostprep is clean" recorded install verify.status 0
    check "the installation leaves the unit disabled (preset)" recorded install enabled-after-install disabled
    if [ -n "$BOOT_DNF5" ]; then
        check "dnf 5 met the requirement of config-manager with dnf5-command(config-manager)" \
            eval 'boot_host_chroot repo rpm -q --whatprovides "dnf5-command(config-manager)" >/dev/null'
        check "and not with dnf 4's dnf-command(config-manager)" \
            eval '! boot_host_chroot repo rpm -q --whatprovides "dnf-command(config-manager)" >/dev/null'
    fi
    check "systemctl enable --now hostprep.service ran it: active, exit status 0" \
        recorded install state-after-enable "active/success/0"

    boot_say "Publishing $new_version in the same repository"
    publish "$work"/new/repo/hostprep-"$new_version"-*.rpm

    boot upgrade-remove
    check "hostprep.service ran at boot: active, exit status 0" \
        recorded upgrade-remove state-before-upgrade "active/success/0"
    check "dnf upgrade hostprep exits with status 0" recorded upgrade-remove upgrade.status 0
    check "hostprep $new_version is installed" recorded upgrade-remove version "hostprep-$new_version-1"
    check "dnf fetched $new_version over HTTP" fetched "hostprep-$new_version-1.$arch.rpm"
    check "the edited configuration is kept as edited" \
        recorded_same upgrade-remove config-after-upgrade config-before-upgrade
    check "the edit is there (the administrator's line)" \
        grep -qx 'version: 1.0' "$work/upgrade-remove/config-after-upgrade"
    check "the edited /etc/sysconfig/hostprep is kept as edited" \
        grep -qx 'HOSTPREP_OPTIONS="--units --images"' "$work/upgrade-remove/options-after-upgrade"
    check "the upgrade did not restart the unit (same invocation)" same_invocation upgrade-remove
    check "the unit is still enabled after the upgrade" \
        recorded upgrade-remove enabled-after-upgrade enabled
    check "before the removal the unit is active and enabled" \
        test "$(cat "$work/upgrade-remove/active-before-remove" "$work/upgrade-remove/wants-before-remove" 2>/dev/null | paste -sd/)" = active/present
    check "dnf remove hostprep exits with status 0" recorded upgrade-remove remove.status 0
    check "the removal stopped the unit" recorded upgrade-remove active-after-remove inactive
    check "the removal disabled it: its multi-user.target.wants link is gone" \
        recorded upgrade-remove wants-after-remove absent
    boot_session_end
    boot_leftovers_check
    echo "repository test: $CHECKS_PASSED passed, $CHECKS_FAILED failed, in $SECONDS s"
    [ "$CHECKS_FAILED" -eq 0 ]
}

main
