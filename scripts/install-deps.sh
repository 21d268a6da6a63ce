#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, and only the ones missing.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    libyaml-dev libfmt-dev
    libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
    # The sandboxed RPM host of the end-to-end test and the demo.
    rpm dnf dnf-plugins-core createrepo-c util-linux
    # The RPM, its man pages, unit check, schema and completion.
    rpmlint scdoc python3-jsonschema python3-yaml man-db systemd bash-completion
    # Signing the RPMs and the repository (rpmsign comes with rpm), and checking the signatures.
    gpg gpg-agent gpgv
    # The booted host: real systemd in nspawn, a local registry, podman behind the docker name.
    systemd-container podman podman-docker docker-registry iproute2 curl
    # The dnf 5 host: a root of Debian's unstable suite, made with mmdebstrap, kept as a tarball.
    mmdebstrap zstd
    # The fleet: real SSH and the fleet engine.
    openssh-server openssh-client ansible ansible-lint
    # Fuzzing; system call faults injected into whole runs.
    clang-14 libclang-rt-14-dev strace
    # The format check and the shell script check.
    clang-format-14 shellcheck
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
