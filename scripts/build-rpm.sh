#!/usr/bin/env bash
# Builds the hostprep RPM: makes a source tarball of the tree (the files git tracks or would
# track, as they are on disk), then runs rpmbuild on packaging/hostprep.spec, which builds it
# with the project's own CMake (release preset, tests off).
# Usage: scripts/build-rpm.sh [OUTDIR]     (default build/rpm)
# Leaves hostprep-VERSION-RELEASE.ARCH.rpm in OUTDIR, the debug packages in OUTDIR/debug and
# rpmbuild's log in OUTDIR/rpmbuild.log. Prints one line per step on standard error and the
# path of the binary RPM as the last line of standard output.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
spec=$root/packaging/hostprep.spec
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

# run_rpmbuild: builds the binary packages into OUTDIR. Where rpm is not the system's package
# manager (Debian), its database does not know the installed build dependencies, so they are
# not checked (--nodeps) and a database of our own keeps rpmbuild off the user's one. This
# concerns the build machine only: the package's own dependencies are computed as usual.
# Elsewhere rpmbuild checks the build dependencies of the package recipe.
run_rpmbuild() {
    local arguments=(-bb --clean --define "_topdir $topdir" --define "_rpmdir $outdir"
        --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm")
    if [ -e /etc/debian_version ]; then
        arguments+=(--nodeps --define "_dbpath $topdir/rpmdb")
        # Compressed man pages, as on Fedora: Debian's brp-compress needs bash, not its sh.
        arguments+=(--define "__brp_compress /bin/bash %{_rpmconfigdir}/brp-compress %{?_prefix}")
    fi
    rpmbuild "${arguments[@]}" "$spec" >"$log" 2>&1 ||
        { tail -n 40 "$log" >&2; fail "rpmbuild failed; its whole log is $log"; }
}

command -v rpmbuild >/dev/null || fail "rpmbuild is missing; scripts/install-deps.sh installs it"
version=$(project_version)
[ -n "$version" ] || fail "no version in the project() call of CMakeLists.txt"
[ "$(recipe_version)" = "$version" ] ||
    fail "packaging/hostprep.spec has version $(recipe_version), CMakeLists.txt says $version"

rm -rf "$topdir" "$outdir/debug" "$outdir"/hostprep-*.rpm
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
echo "${rpms[0]}"
