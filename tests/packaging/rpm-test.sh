#!/usr/bin/env bash
# Builds the RPM with scripts/build-rpm.sh and checks what it holds: the binary, the unit, both
# man pages, the two files in /etc marked as configuration, the state directory, the schema
# and the completion; what it requires and recommends, its scriptlets, the linking of the
# binary, the repository beside it; and that rpmlint, with the findings
# packaging/hostprep.rpmlintrc keeps, reports nothing.
# Usage: rpm-test.sh SOURCE_DIR OUTDIR
set -euo pipefail

root=${1:?usage: rpm-test.sh SOURCE_DIR OUTDIR}
outdir=${2:?usage: rpm-test.sh SOURCE_DIR OUTDIR}

source "$(dirname "$0")/../support/checks.sh"

lists() { grep -qxF "$2" "$1"; }
lists_match() { grep -qx "$2" "$1"; }

echo "Building the RPM: scripts/build-rpm.sh $outdir"
rpm=$(bash "$root/scripts/build-rpm.sh" "$outdir" | tail -n 1)
check "build-rpm.sh names the binary RPM it built ($rpm)" test -f "$rpm"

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

echo "rpmlint -r packaging/hostprep.rpmlintrc:"
lint_code=0
rpmlint -r "$root/packaging/hostprep.rpmlintrc" "$rpm" "$repo"/hostprep-*.src.rpm "$root/packaging/hostprep.spec" \
    >"$outdir/rpmlint.txt" 2>&1 || lint_code=$?
sed 's/^/    /' "$outdir/rpmlint.txt"
check "rpmlint exits with status 0" test "$lint_code" -eq 0
check "rpmlint reports 0 errors" grep -q ' 0 errors,' "$outdir/rpmlint.txt"

checks_verdict rpm
