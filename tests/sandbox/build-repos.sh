#!/usr/bin/env bash
# Builds the sandbox's tiny noarch RPMs from their recipes in packages/ and lays out, under WORKDIR:
#   preinstalled/      the packages that sandbox.sh installs when it sets up the host:
#                      sandbox-release, tinyclock 1.0, tinyedit-classic, tinylegacy, tinychime
#   repos/base/        repository sandbox-base, enabled: sandbox-release, tinyclock 1.1,
#                      tinyedit-classic, tinyedit-modern (they conflict), tinynotes, tinylegacy,
#                      tinychime, tinybeacon
#   repos/extras/      repository sandbox-extras, disabled: tinyweather
#   repos/testing/     repository sandbox-testing, enabled: tinyclock 1.2
# tinychime and tinybeacon ship a real systemd unit each (packages/unit-package.spec).
# WORKDIR must exist; nothing is written anywhere else. Takes a few seconds.
# Usage: build-repos.sh WORKDIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(cd "${1:?usage: build-repos.sh WORKDIR}" && pwd)
top=$work/rpmbuild

# build [--define "MACRO VALUE"]... NAME...: builds the packages of packages/NAME.spec.
# --nodeps and a database path of our own keep rpmbuild from reading or creating the
# machine's rpm database (Debian's rpm keeps it under the home directory). The packages hold
# one text file each, so the strip and compress steps after %install are skipped.
build() {
    local arguments=(--define "_topdir $top" --define "_dbpath $top/rpmdb"
        --define "__os_install_post %{nil}" --define "_binary_payload w0.ufdio")
    while [ "$1" = --define ]; do arguments+=("$1" "$2"); shift 2; done
    for name do arguments+=("$here/packages/$name.spec"); done
    rpmbuild --quiet -bb --nodeps "${arguments[@]}" >/dev/null
}

# place DIR PACKAGE-VERSION...: copies the built packages into DIR.
place() {
    local dir=$work/$1; shift
    mkdir -p "$dir"
    for package in "$@"; do cp "$top/RPMS/noarch/$package"-1.noarch.rpm "$dir/"; done
}

build sandbox-release tinyedit-classic tinyedit-modern tinynotes tinyweather tinylegacy
for version in 1.0 1.1 1.2; do build --define "clock_version $version" tinyclock; done
for unit_package in tinychime tinybeacon; do
    build --define "unit_package $unit_package" unit-package
done

place preinstalled sandbox-release-1 tinyclock-1.0 tinyedit-classic-1.0 tinylegacy-1.0 \
    tinychime-1.0
place repos/base sandbox-release-1 tinyclock-1.1 tinyedit-classic-1.0 tinyedit-modern-2.0 \
    tinynotes-1.0 tinylegacy-1.0 tinychime-1.0 tinybeacon-1.0
place repos/extras tinyweather-1.0
place repos/testing tinyclock-1.2
for repo in base extras testing; do createrepo_c --quiet "$work/repos/$repo"; done
rm -rf "$top"
