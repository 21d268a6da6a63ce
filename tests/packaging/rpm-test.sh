#!/usr/bin/env bash
# Builds the RPM with scripts/build-rpm.sh --sign, with the throwaway key of GNUPGHOME, and
# checks what it holds: the binary, the unit, both man pages, the two files in /etc marked as
# configuration, the state directory, the schema and the completion; what it requires and
# recommends, its scriptlets, the linking of the binary, the repository beside it and its
# signatures; and that rpmlint, with the findings packaging/hostprep.rpmlintrc keeps, reports
# nothing. Then makes, in OUTDIR/forged, the forged copies of the repository that the install
# tests expect a host to refuse (tests/support/forged-repositories.sh), and checks that each is
# forged as it says.
# Usage: rpm-test.sh SOURCE_DIR OUTDIR GNUPGHOME
#   GNUPGHOME  a keyring of tests/support/signing-key.sh: the key named by GNUPGHOME/fingerprint
set -euo pipefail

usage="usage: rpm-test.sh SOURCE_DIR OUTDIR GNUPGHOME"
root=${1:?$usage}
outdir=${2:?$usage}
keyring=$(cd "${3:?$usage}" && pwd)
fingerprint=$(cat "$keyring/fingerprint")
support=$(cd "$(dirname "$0")/../support" && pwd)

# shellcheck source=../support/checks.sh
source "$support/checks.sh"

lists() { grep -qxF "$2" "$1"; }
lists_match() { grep -qx "$2" "$1"; }
never_says() { ! grep -q "$2" "$1"; }

mkdir -p "$outdir"
# refuses_key KEYID MESSAGE: build-rpm.sh --sign KEYID exits 1 with MESSAGE before it builds.
refuses_key() {
    local code=0 scratch=$outdir/refused
    rm -rf "$scratch"
    GNUPGHOME=$keyring bash "$root/scripts/build-rpm.sh" --sign "$1" "$scratch" \
        >"$scratch.stdout" 2>"$scratch.stderr" || code=$?
    sed 's/^/    /' "$scratch.stderr"
    [ "$code" -eq 1 ] && grep -qF -- "$2" "$scratch.stderr" && ! compgen -G "$scratch/*.rpm" >/dev/null &&
        [ ! -e "$scratch/rpmbuild.log" ]
}
check "--sign refuses a KEYID that is not a hexadecimal key ID, before building" \
    refuses_key '%{lua:os.exit(3)}' "--sign takes a key ID or fingerprint in hexadecimal"
check "--sign refuses a key whose secret key is not in the keyring, before building" \
    refuses_key 0123456789ABCDEF "no secret key 0123456789ABCDEF in the keyring of gpg ($keyring)"
rm -rf "$outdir/refused" "$outdir"/refused.std*

echo "Building the RPM: scripts/build-rpm.sh --sign $fingerprint $outdir (GNUPGHOME=$keyring)"
rpm=$(GNUPGHOME=$keyring bash "$root/scripts/build-rpm.sh" --sign "$fingerprint" "$outdir" \
    2> >(tee "$outdir/build-rpm.stderr" >&2) | tail -n 1)
bash "$support/signing-key.sh" stop-agent "$keyring"
check "build-rpm.sh names the binary RPM it built ($rpm)" test -f "$rpm"
check "build-rpm.sh --sign does not call the repository unsigned" \
    never_says "$outdir/build-rpm.stderr" unsigned

rpm -qlp "$rpm" >"$outdir/files.txt"
rpm -qcp "$rpm" >"$outdir/config-files.txt"
echo "rpm -qlp lists:"; sed 's/^/    /' "$outdir/files.txt"
echo "rpm -qcp lists:"; sed 's/^/    /' "$outdir/config-files.txt"
check "it holds the binary" lists "$outdir/files.txt" /usr/bin/hostprep
check "it holds hostprepctl" lists "$outdir/files.txt" /usr/bin/hostprepctl
check "it holds hostprepctl(1)" lists_match "$outdir/files.txt" '/usr/share/man/man1/hostprepctl\.1\(\.gz\)\?'
check "it holds hostprepctl's bash completion" \
    lists "$outdir/files.txt" /usr/share/bash-completion/completions/hostprepctl
check "it holds the unit" lists "$outdir/files.txt" /usr/lib/systemd/system/hostprep.service
check "it holds hostprep(1)" lists_match "$outdir/files.txt" '/usr/share/man/man1/hostprep\.1\(\.gz\)\?'
check "it holds hostprep.yaml(5)" \
    lists_match "$outdir/files.txt" '/usr/share/man/man5/hostprep\.yaml\.5\(\.gz\)\?'
check "it holds the schema" lists "$outdir/files.txt" /usr/share/hostprep/hostprep.schema.json
check "it holds the bash completion" \
    lists "$outdir/files.txt" /usr/share/bash-completion/completions/hostprep
check "it owns the state directory" lists "$outdir/files.txt" /var/lib/hostprep
check "/etc/hostprep/hostprep.yaml is a configuration file" \
    lists "$outdir/config-files.txt" /etc/hostprep/hostprep.yaml
check "/etc/sysconfig/hostprep is a configuration file" \
    lists "$outdir/config-files.txt" /etc/sysconfig/hostprep
check "no other file is marked as configuration" test "$(wc -l <"$outdir/config-files.txt")" -eq 2
# The file flags as letters: c for %config, n for noreplace.
noreplace_files() {
    rpm -qp --qf '[%{FILEFLAGS:fflags}:%{FILENAMES}\n]' "$rpm" |
        awk -F: '$1 ~ /c/ && $1 ~ /n/ { print $2 }' | sort
}
check "both are %config(noreplace)" test "$(noreplace_files | tr '\n' ' ')" = \
    "/etc/hostprep/hostprep.yaml /etc/sysconfig/hostprep "

# What the package asks of the host, and its scriptlets: present whichever rpm built it.
rpm -qp --requires "$rpm" >"$outdir/requires.txt"
rpm -qp --recommends "$rpm" >"$outdir/recommends.txt"
rpm -qp --scripts "$rpm" >"$outdir/scripts.txt"
echo "rpm -qp --requires:"; sed 's/^/    /' "$outdir/requires.txt"
echo "rpm -qp --recommends:"; sed 's/^/    /' "$outdir/recommends.txt"
echo "rpm -qp --scripts:"; sed 's/^/    /' "$outdir/scripts.txt"
check "it requires grep, for the unit's condition" lists "$outdir/requires.txt" grep
check "it requires dnf's config-manager, of either dnf, or rpm-ostree" lists "$outdir/requires.txt" \
    "(dnf-command(config-manager) or dnf5-command(config-manager) or rpm-ostree)"
check "it requires libyaml's shared library" lists_match "$outdir/requires.txt" 'libyaml-0\.so\.2()(64bit)'
check "it recommends podman-docker, for the docker command" lists "$outdir/recommends.txt" podman-docker
# scriptlet NAME: the body of one scriptlet in rpm -qp --scripts.
scriptlet() {
    awk -v name="$1" '/^[a-z]+ scriptlet/ { inside = ($1 == name); next } inside' "$outdir/scripts.txt"
}
check "%post presets the unit on a first installation" \
    grep -q 'preset hostprep\.service' <(scriptlet postinstall)
check "%preun stops and disables the unit on removal" \
    grep -q 'disable --now hostprep\.service' <(scriptlet preuninstall)
# reloads_without_restart SCRIPT: whether SCRIPT has systemd reload its units and restarts none.
reloads_without_restart() {
    [[ $1 == *daemon-reload* || $1 == *systemd-update-helper*mark-reload* ]] && [[ $1 != *restart* ]]
}
check "%postun reloads systemd on upgrade and restarts nothing" \
    reloads_without_restart "$(scriptlet postuninstall | grep -v '^[[:space:]]*#')"

# The binary as installed: linked with the system's shared libraries, no fmt library, packed
# relative relocations.
mkdir -p "$outdir/payload"
(cd "$outdir/payload" && rpm2cpio "$rpm" | cpio -idm --quiet ./usr/bin/hostprep)
readelf -d "$outdir/payload/usr/bin/hostprep" >"$outdir/dynamic.txt"
echo "readelf -d /usr/bin/hostprep (needed libraries):"; grep NEEDED "$outdir/dynamic.txt" | sed 's/^/    /'
has_interpreter() { grep -q "Requesting program interpreter" <(readelf -l "$1"); }
lacks() { ! grep -q "$2" "$1"; }
check "the binary is dynamically linked (it has an interpreter)" \
    has_interpreter "$outdir/payload/usr/bin/hostprep"
check "it loads libyaml" grep -q 'NEEDED.*\[libyaml-0\.so\.2\]' "$outdir/dynamic.txt"
check "it loads no fmt library" lacks "$outdir/dynamic.txt" "NEEDED.*libfmt"
check "its relative relocations are packed (DT_RELR)" grep -q '(RELR)' "$outdir/dynamic.txt"

# The repository: both RPMs, their metadata and the repository's file.
repo=$outdir/repo
check "the repository holds the binary RPM" test -f "$repo/$(basename "$rpm")"
check "the repository holds the source RPM" compgen -G "$repo/hostprep-*.src.rpm"
# The architectures of the packages in the repository's metadata, one a line.
primary_arches() { zcat -f "$repo"/repodata/*-primary.xml* | grep -o '<arch>[^<]*' | sort -u; }
check "its metadata lists a binary and a source package" \
    test "$(primary_arches | tr '\n' ' ')" = "<arch>src <arch>x86_64 "
defines_hostprep_repository() { grep -qx "\[hostprep\]" "$1" && grep -q "^baseurl=" "$1"; }
check "hostprep.repo defines the repository hostprep with a baseurl" \
    defines_hostprep_repository "$repo/hostprep.repo"

# The signatures, checked with the public key that the repository publishes and nothing else.
echo "hostprep.repo:"; sed 's/^/    /' "$repo/hostprep.repo"
check "hostprep.repo checks the packages' signatures (gpgcheck=1)" lists "$repo/hostprep.repo" gpgcheck=1
check "hostprep.repo checks the metadata's signature (repo_gpgcheck=1)" \
    lists "$repo/hostprep.repo" repo_gpgcheck=1
# key_beside_baseurl: gpgkey= is the baseurl followed by RPM-GPG-KEY-hostprep.
key_beside_baseurl() {
    local baseurl gpgkey
    baseurl=$(sed -n 's/^baseurl=//p' "$repo/hostprep.repo")
    gpgkey=$(sed -n 's/^gpgkey=//p' "$repo/hostprep.repo")
    [ -n "$baseurl" ] && [ "$gpgkey" = "${baseurl%/}/RPM-GPG-KEY-hostprep" ]
}
check "hostprep.repo names the key beside the baseurl (gpgkey=BASEURL/RPM-GPG-KEY-hostprep)" \
    key_beside_baseurl
check "hostprep.repo names the key's fingerprint" grep -q "$fingerprint" "$repo/hostprep.repo"
key_file=$repo/RPM-GPG-KEY-hostprep
# key_listing: gpg's record of the key file, without importing it anywhere.
key_listing() { gpg --batch --with-colons --show-keys "$key_file" 2>/dev/null; }
published_fingerprint() { key_listing | awk -F: '$1 == "fpr" { print $10; exit }'; }
check "the repository publishes the signing key as RPM-GPG-KEY-hostprep" \
    test "$(published_fingerprint)" = "$fingerprint"
check "RPM-GPG-KEY-hostprep is an armoured public key" \
    grep -qx -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$key_file"
no_secret_key() { ! grep -rq "PRIVATE KEY" "$repo" && ! key_listing | grep -q '^sec'; }
check "no file of the repository holds a secret key" no_secret_key
gpg --batch --dearmor <"$key_file" >"$outdir/published-key.gpg"
check "repodata/repomd.xml.asc is an armoured signature" \
    grep -qx -- '-----BEGIN PGP SIGNATURE-----' "$repo/repodata/repomd.xml.asc"
check "repodata/repomd.xml.asc verifies repomd.xml with the published key (gpgv)" \
    gpgv --keyring "$outdir/published-key.gpg" "$repo/repodata/repomd.xml.asc" "$repo/repodata/repomd.xml"
# An rpm database of our own, which knows no key until the published one is imported.
keydb=$outdir/keydb
rm -rf "$keydb"; mkdir -p "$keydb"
# rpm_k RPM: what rpm -K says of RPM, against that database.
rpm_k() { rpm --dbpath "$keydb" -K "$1" 2>&1 || true; }
for package in "$rpm" "$repo"/hostprep-*.src.rpm; do
    echo "rpm -K $(basename "$package"), no key imported: $(rpm_k "$package")"
done
check "without the key, rpm -K finds the binary RPM's signature but cannot check it" \
    test "$(rpm_k "$rpm")" = "$rpm: digests SIGNATURES NOT OK"
rpm --dbpath "$keydb" --import "$key_file"
for package in "$rpm" "$repo"/hostprep-*.src.rpm; do
    echo "rpm -Kv $(basename "$package"), the published key imported:"
    rpm --dbpath "$keydb" -Kv "$package" 2>&1 | sed 's/^/    /'
    check "rpm -K: the signature of $(basename "$package") is OK" \
        test "$(rpm_k "$package")" = "$package: digests signatures OK"
done

# rpmlint checks the signatures with rpm -Kv against the rpm database of the user's macros: a
# home of its own points it at the database that knows the published key.
echo "rpmlint -r packaging/hostprep.rpmlintrc, with the published key known to rpm:"
mkdir -p "$outdir/rpmlint-home"
echo "%_dbpath $keydb" >"$outdir/rpmlint-home/.rpmmacros"
lint_code=0
HOME=$outdir/rpmlint-home rpmlint -r "$root/packaging/hostprep.rpmlintrc" "$rpm" \
    "$repo"/hostprep-*.src.rpm "$root/packaging/hostprep.spec" >"$outdir/rpmlint.txt" 2>&1 || lint_code=$?
sed 's/^/    /' "$outdir/rpmlint.txt"
check "rpmlint exits with status 0" test "$lint_code" -eq 0
check "rpmlint reports 0 errors" grep -q ' 0 errors,' "$outdir/rpmlint.txt"

# The forged copies of the repository, and what rpm and gpg make of each.
forged=$outdir/forged
echo "Making the forged repositories in $forged"
rm -rf "$forged"
bash "$support/forged-repositories.sh" "$repo" "$forged" "$keyring"
binary=$(basename "$rpm")
other_key_k=$(rpm_k "$forged/other-key/$binary")
echo "rpm -K other-key/$binary: $other_key_k"
check "other-key: the binary RPM is signed, but not with the published key" \
    test "$other_key_k" = "$forged/other-key/$binary: digests SIGNATURES NOT OK"
check "other-key: its metadata's signature verifies with the published key" \
    gpgv --keyring "$outdir/published-key.gpg" "$forged/other-key/repodata/repomd.xml.asc" \
    "$forged/other-key/repodata/repomd.xml"
rpm --dbpath "$keydb" -Kv "$forged/changed-package/$binary" >"$outdir/changed-package-k.txt" 2>&1 || true
echo "rpm -Kv changed-package/$binary:"; sed 's/^/    /' "$outdir/changed-package-k.txt"
check "changed-package: the header's signature is still OK" \
    grep -q 'Header V4 .* Signature, key ID .*: OK' "$outdir/changed-package-k.txt"
check "changed-package: the payload's digest is BAD" \
    grep -q 'Payload SHA256 digest: BAD' "$outdir/changed-package-k.txt"
check "changed-package: its metadata's signature verifies with the published key" \
    gpgv --keyring "$outdir/published-key.gpg" "$forged/changed-package/repodata/repomd.xml.asc" \
    "$forged/changed-package/repodata/repomd.xml"
does_not_verify() { ! gpgv --keyring "$outdir/published-key.gpg" "$1.asc" "$1" 2>/dev/null; }
check "tampered-metadata: its repomd.xml no longer verifies with its signature" \
    does_not_verify "$forged/tampered-metadata/repodata/repomd.xml"
check "tampered-metadata: its packages are the signed ones" \
    cmp -s "$forged/tampered-metadata/$binary" "$repo/$binary"

checks_verdict rpm
