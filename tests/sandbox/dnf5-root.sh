#!/usr/bin/env bash
# Makes the root of a dnf 5 host: Debian's unstable suite ("sid") with its dnf5 5.4 and rpm 6,
# systemd, systemd-sysv, dbus and mount (so that it boots under systemd-nspawn too) and podman
# with podman-docker (the docker that pulls images), made with
# mmdebstrap from the archive that the machine's apt already uses (read from its sources now,
# never written down), and made Fedora-like: `dnf` is dnf5, libdnf5's local plugin is off, and
# dnf.conf holds dnf 5's own defaults. The root is kept as a tarball in CACHE_DIR, one per ISO
# week (sid moves) and version of this script: a second call in the same week reuses it; older
# ones are removed.
#
# Usage: dnf5-root.sh CACHE_DIR
# Prints dnf 5's version on standard error and the tarball's path, last, on standard output.
# Exits 1 on a fault of its own, 77 after saying why when the machine cannot make the root: not
# root, no archive in its apt sources, or sid's dnf5 cannot be installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
suite=sid
packages=dnf5,rpm,systemd,systemd-sysv,dbus,mount,podman,podman-docker

skip() {
    echo "dnf5-root: no dnf 5 root on this machine: $*" >&2
    exit 77
}

# machine_mirror: prints the URI of the archive that holds the machine's own release, from its
# apt sources (deb822 files and the one-line list).
machine_mirror() {
    local codename file
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 1
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -r "$file" ] || continue
        # One paragraph per source; the first of type deb whose suites hold the codename.
        awk -v codename="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " codename " ") && uri != "") {
                    print uri; found = 1; exit
                }
                types = suites = uri = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            tolower($1) == "types:" { $1 = ""; types = substr($0, 2) }
            tolower($1) == "suites:" { $1 = ""; suites = substr($0, 2) }
            tolower($1) == "uris:" { uri = $2 }
            END { if (!found) flush() }' "$file" | head -n 1 | grep . && return 0
    done
    [ -r /etc/apt/sources.list ] || return 1
    awk -v codename="$codename" '
        $1 == "deb" { sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, ""); split($0, word)
                      if (word[2] == codename) { print word[1]; exit } }' /etc/apt/sources.list | grep .
}

# make_fedora_like ROOT: undoes what makes Debian's dnf 5 unlike Fedora's.
make_fedora_like() {
    local root=$1 plugin=$1/etc/dnf/libdnf5-plugins/local.conf
    # Fedora has dnf as dnf5; Debian only dnf5.
    ln -sfn dnf5 "$root/usr/bin/dnf"
    # Debian turns on libdnf5's local plugin, which runs createrepo_c after every transaction:
    # without it in the root a transaction that succeeded still exits 1.
    sed -i 's/^enabled[ \t]*=.*/enabled = 0/' "$plugin"
    grep -qx 'enabled = 0' "$plugin" || { echo "dnf5-root: cannot switch off $plugin" >&2; return 1; }
    # Debian's dnf.conf sets best=False and skip_if_unavailable=True; Fedora's dnf 5 keeps dnf 5's
    # defaults (an unreadable repository is an error).
    printf '%s\n' "# see 'man dnf.conf' for defaults and possible options" '' '[main]' \
        >"$root/etc/dnf/dnf.conf"
}

# make_root TARBALL: makes the root into a folder beside TARBALL, then packs it.
make_root() {
    local tarball=$1 mirror dir log
    mirror=$(machine_mirror) || skip "no Debian archive found in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list"
    dir=$tarball.dir; log=$tarball.log
    rm -rf "$dir"
    echo "dnf5-root: making a $suite root with $packages from the machine's archive (a minute or two)" >&2
    # The machine's archive may be a frozen copy whose Release files are past their date; their
    # signatures are still checked.
    if ! mmdebstrap --variant=apt --include="$packages" \
        --aptopt='Acquire::Check-Valid-Until "false"' "$suite" "$dir" "$mirror" >"$log" 2>&1; then
        rm -rf "$dir"
        skip "mmdebstrap could not install $packages from $suite:" \
            "$(grep -E '^E:' "$log" | head -n 3 | tr -s '[:space:]' ' ')"
    fi
    make_fedora_like "$dir"
    chroot "$dir" /usr/bin/dnf5 --version >"$tarball.version" 2>&1 ||
        { cat "$tarball.version" >&2; echo "dnf5-root: dnf5 --version fails in the root" >&2; return 1; }
    tar -C "$dir" --numeric-owner --xattrs --xattrs-include='*' --zstd -cpf "$tarball.new" .
    rm -rf "$dir"
    mv "$tarball.new" "$tarball"
}

[ "$(id -u)" -eq 0 ] || skip "it must run as root"
cache=${1:?usage: dnf5-root.sh CACHE_DIR}
if ! command -v mmdebstrap >/dev/null || ! command -v zstd >/dev/null; then
    bash "$here/../../scripts/install-deps.sh" >&2
fi
for tool in mmdebstrap zstd; do
    command -v "$tool" >/dev/null ||
        { echo "dnf5-root: $tool is missing; scripts/install-deps.sh installs it" >&2; exit 1; }
done
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
tarball=$cache/dnf5-root-$suite-$(date -u +%G-W%V)-$(sha256sum "$0" | cut -c1-8).tar.zst
# One maker at a time; the tests that run beside each other wait for it and share its root.
exec 9>"$cache/.lock"
flock 9
if [ ! -s "$tarball" ]; then
    make_root "$tarball"
    find "$cache" -maxdepth 1 -name "dnf5-root-$suite-*" ! -name "$(basename "$tarball")*" \
        -exec rm -rf {} +
fi
echo "dnf5-root: $(basename "$tarball"): $(head -n 1 "$tarball.version"), $(grep -m 1 '^libdnf5 version' "$tarball.version" || true)" >&2
echo "$tarball"
