#!/usr/bin/env bash
# Builds the RPM with scripts/build-rpm.sh and checks what it holds: the binary, the unit, both
# man pages, the two files in /etc marked as configuration, the state directory, the schema
# and the completion; and that rpmlint, with the findings packaging/hostprep.rpmlintrc keeps,
# reports nothing.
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

echo "rpmlint -r packaging/hostprep.rpmlintrc:"
lint_code=0
rpmlint -r "$root/packaging/hostprep.rpmlintrc" "$rpm" "$root/packaging/hostprep.spec" \
    >"$outdir/rpmlint.txt" 2>&1 || lint_code=$?
sed 's/^/    /' "$outdir/rpmlint.txt"
check "rpmlint exits with status 0" test "$lint_code" -eq 0
check "rpmlint reports 0 errors" grep -q ' 0 errors,' "$outdir/rpmlint.txt"

echo "rpm: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
