#!/usr/bin/env bash
# Builds the hostprep RPMs and a dnf repository of them: makes a source tarball of the tree (the
# files git tracks or would track, as they are on disk), then runs rpmbuild on
# packaging/hostprep.spec, which builds it with the project's own CMake (release preset) and runs
# the unit tests in %check.
# Usage: scripts/build-rpm.sh [--without-check] [--sign KEYID] [OUTDIR]     (default build/rpm)
#   --without-check   skip the unit tests of %check
#   --sign KEYID      sign the binary and source RPMs and the repository's metadata with the
#                     key KEYID (its key ID or fingerprint, in hexadecimal) of the caller's
#                     keyring (GNUPGHOME when set); without it the repository is unsigned
# Leaves in OUTDIR:
#   hostprep-VERSION-RELEASE.ARCH.rpm   the binary RPM
#   repo/                               a dnf repository: the binary and source RPMs, their
#                                       createrepo_c metadata, and hostprep.repo, the file for
#                                       /etc/yum.repos.d/ whose baseurl the administrator sets;
#                                       signed, also repodata/repomd.xml.asc and the public key
#                                       RPM-GPG-KEY-hostprep, which hostprep.repo names
#   debug/                              the debug packages, where rpm makes them (never signed)
#   rpmbuild.log                        rpmbuild's log
# Prints one line per step on standard error and the path of the binary RPM as the last line of
# standard output.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
spec=$root/packaging/hostprep.spec
check=true
keyid=
usage="usage: scripts/build-rpm.sh [--without-check] [--sign KEYID] [OUTDIR]"
while [ $# -gt 0 ]; do
    case $1 in
        --without-check) check=false; shift ;;
        --sign)
            [ $# -ge 2 ] || { echo "build-rpm: --sign needs a KEYID; $usage" >&2; exit 2; }
            keyid=$2; shift 2 ;;
        -*) echo "build-rpm: unknown option $1; $usage" >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -le 1 ] || { echo "build-rpm: $usage" >&2; exit 2; }
outdir=${1:-$root/build/rpm}
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
topdir=$outdir/rpmbuild
log=$outdir/rpmbuild.log

step() { echo "build-rpm: $*" >&2; }
fail() { echo "build-rpm: $*" >&2; exit 1; }

# project_version: the version in the project() call of CMakeLists.txt.
project_version() {
    sed -n 's/^project(hostprep VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# recipe_version: the Version tag of packaging/hostprep.spec.
recipe_version() {
    sed -n 's/^Version:[[:space:]]*//p' "$spec"
}

# source_files: the tree's files, NUL-separated, relative to the root: tracked or not ignored,
# and present on disk. Outside a git checkout, everything but the build trees.
source_files() {
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do
                [ -f "$root/$file" ] && printf '%s\0' "$file"
            done
    else
        (cd "$root" && find . -path ./build -prune -o -path ./.git -prune -o -type f -printf '%P\0')
    fi
}

# make_tarball VERSION: writes SOURCES/hostprep-VERSION.tar.gz with the top folder hostprep-VERSION.
make_tarball() {
    local version=$1
    mkdir -p "$topdir/SOURCES"
    source_files | tar -C "$root" --transform "s,^,hostprep-$version/," --owner=0 --group=0 \
        --numeric-owner --no-recursion --null -czf "$topdir/SOURCES/hostprep-$version.tar.gz" \
        --files-from=-
}

# run_rpmbuild: builds the binary packages into OUTDIR and the source package into OUTDIR/repo.
# Where rpm is not the system's package manager (Debian), its database does not know the
# installed build dependencies, so they are not checked (--nodeps) and a database of our own
# keeps rpmbuild off the user's one. This concerns the build machine only: the package's own
# dependencies are computed as usual. Elsewhere rpmbuild checks the build dependencies of the
# package recipe.
run_rpmbuild() {
    local arguments=(-ba --clean --define "_topdir $topdir" --define "_rpmdir $outdir"
        --define "_srcrpmdir $outdir/repo"
        --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm")
    [ "$check" = true ] || arguments+=(--without check)
    if [ -e /etc/debian_version ]; then
        arguments+=(--nodeps --define "_dbpath $topdir/rpmdb")
        # Compressed man pages, as on Fedora: Debian's brp-compress needs bash, not its sh.
        arguments+=(--define "__brp_compress /bin/bash %{_rpmconfigdir}/brp-compress %{?_prefix}")
    fi
    rpmbuild "${arguments[@]}" "$spec" >"$log" 2>&1 ||
        { tail -n 40 "$log" >&2; fail "rpmbuild failed; its whole log is $log"; }
}

# write_repo_file: the repository's definition for /etc/yum.repos.d/.
write_repo_file() {
    cat <<'EOF'
# hostprep's package repository. Copy this file to /etc/yum.repos.d/ and set baseurl to the
# address where the repository folder is served (http://, https:// or file://).
# The packages are not signed: whoever publishes them signs them (rpmsign), then sets
# gpgcheck=1 and gpgkey= to the public key.
[hostprep]
name=hostprep
baseurl=https://repository.example/hostprep/
enabled=1
gpgcheck=0
EOF
}

# write_signed_repo_file FINGERPRINT: the same for a repository signed with the key FINGERPRINT.
write_signed_repo_file() {
    cat <<EOF
# hostprep's package repository. Copy this file to /etc/yum.repos.d/ and set baseurl to the
# address where the repository folder is served (http://, https:// or file://), and gpgkey to
# that address followed by RPM-GPG-KEY-hostprep.
# The packages and the repository's metadata are signed with the key
# $1, which the repository publishes as RPM-GPG-KEY-hostprep.
[hostprep]
name=hostprep
baseurl=https://repository.example/hostprep/
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=https://repository.example/hostprep/RPM-GPG-KEY-hostprep
EOF
}

# make_repository RPM: the binary RPM beside the source RPM in OUTDIR/repo, with their metadata;
# signed with KEYID when there is one.
make_repository() {
    cp "$1" "$outdir/repo/"
    createrepo_c --quiet "$outdir/repo" >>"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; fail "createrepo_c failed; its output is in $log"; }
    if [ -n "$keyid" ]; then
        sign_metadata
        gpg --batch --armor --export -- "$keyid" >"$outdir/repo/RPM-GPG-KEY-hostprep" ||
            fail "gpg cannot export the public key $keyid"
        write_signed_repo_file "$(key_fingerprint)" >"$outdir/repo/hostprep.repo"
    else
        write_repo_file >"$outdir/repo/hostprep.repo"
    fi
}

# --- Signing (--sign KEYID) -----------------------------------------------------------------
# The key stays in the caller's keyring: gpg and rpmsign use it there, and only the public key
# is written out.

# check_signing_key: fails unless KEYID is a key ID or fingerprint in hexadecimal (rpm expands
# macros in %_gpg_name, so nothing else reaches it) whose secret key is in the keyring.
check_signing_key() {
    [[ $keyid =~ ^(0x)?([0-9A-Fa-f]{8}|[0-9A-Fa-f]{16}|[0-9A-Fa-f]{40})$ ]] ||
        fail "--sign takes a key ID or fingerprint in hexadecimal (8, 16 or 40 digits), not '$keyid'"
    local tool
    for tool in gpg rpmsign; do
        command -v "$tool" >/dev/null || fail "$tool is missing; scripts/install-deps.sh installs it"
    done
    gpg --batch --list-secret-keys -- "$keyid" >/dev/null 2>&1 ||
        fail "no secret key $keyid in the keyring of gpg (${GNUPGHOME:-~/.gnupg})"
}

# key_fingerprint: the fingerprint of KEYID's primary key.
key_fingerprint() {
    gpg --batch --with-colons --fingerprint -- "$keyid" | awk -F: '$1 == "fpr" { print $10; exit }'
}

# sign_packages RPM...: adds KEYID's signature to each package (rpmsign --addsign). rpm runs the
# gpg that %__gpg names; Debian's rpm names /usr/bin/gpg2, which Debian does not ship, so where
# that program is missing the gpg on PATH signs.
sign_packages() {
    local arguments=(--addsign --define "_gpg_name $keyid")
    [ -x "$(rpm --eval '%{__gpg}')" ] || arguments+=(--define "__gpg $(command -v gpg)")
    rpmsign "${arguments[@]}" "$@" </dev/null >>"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; fail "rpmsign failed; its output is in $log"; }
}

# sign_metadata: repodata/repomd.xml.asc, KEYID's detached armoured signature of repomd.xml.
sign_metadata() {
    gpg --yes --armor --detach-sign --local-user "$keyid" \
        --output "$outdir/repo/repodata/repomd.xml.asc" "$outdir/repo/repodata/repomd.xml" \
        </dev/null >>"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; fail "gpg could not sign repodata/repomd.xml; its output is in $log"; }
}

for tool in rpmbuild createrepo_c; do
    command -v "$tool" >/dev/null || fail "$tool is missing; scripts/install-deps.sh installs it"
done
[ -z "$keyid" ] || check_signing_key
version=$(project_version)
[ -n "$version" ] || fail "no version in the project() call of CMakeLists.txt"
[ "$(recipe_version)" = "$version" ] ||
    fail "packaging/hostprep.spec has version $(recipe_version), CMakeLists.txt says $version"

rm -rf "$topdir" "$outdir/debug" "$outdir/repo" "$outdir"/hostprep-*.rpm
mkdir -p "$outdir/repo"
step "making the source tarball hostprep-$version.tar.gz"
make_tarball "$version"
step "running rpmbuild (its log: $log)"
run_rpmbuild
mkdir -p "$outdir/debug"
for package in "$outdir"/hostprep-debug*.rpm; do
    [ -e "$package" ] && mv "$package" "$outdir/debug/"
done
rm -rf "$topdir"
rpms=("$outdir"/hostprep-"$version"-*.rpm)
[ -e "${rpms[0]}" ] || fail "rpmbuild made no binary package hostprep-$version-*.rpm"
step "built ${rpms[0]}"
if [ -n "$keyid" ]; then
    step "signing the binary and source RPMs with the key $keyid"
    sign_packages "${rpms[0]}" "$outdir"/repo/hostprep-*.src.rpm
fi
step "making the repository $outdir/repo"
make_repository "${rpms[0]}"
[ -n "$keyid" ] ||
    step "the repository is unsigned: hosts can install from it only with gpgcheck=0 (--sign KEYID signs it)"
echo "${rpms[0]}"
