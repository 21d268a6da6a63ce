# shellcheck shell=bash
# The set-up that the sandbox tests share (e2e-test.sh, busy-dnf-test.sh, rpm-install-test.sh):
# each prepares a scratch folder of repositories, adds what is its own, and runs its inside half
# in the sandbox (sandbox.sh). Source it; it defines functions only.

sandbox_tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# prepare_sandbox NAME [HOSTPREP_BINARY]: fails the test NAME when the binary or a tool that
# builds the repositories is missing, exits 77 (skipped) when the machine refuses the sandbox,
# then fills a fresh scratch folder, $work, with build-repos.sh and a copy of the binary, seen
# inside as /sandbox/hostprep. $work is removed when the test exits.
prepare_sandbox() {
    local name=$1 hostprep=${2:-} tool
    if [ -n "$hostprep" ] && [ ! -x "$hostprep" ]; then
        echo "$name: no hostprep binary at $hostprep" >&2
        exit 1
    fi
    # A missing tool fails the test rather than skipping it: scripts/install-deps.sh brings them.
    for tool in rpm rpmbuild dnf createrepo_c; do
        command -v "$tool" >/dev/null ||
            { echo "$name: $tool is missing; scripts/install-deps.sh installs it" >&2; exit 1; }
    done
    bash "$sandbox_tests_dir/sandbox.sh" --probe
    work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-$name.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    bash "$sandbox_tests_dir/build-repos.sh" "$work"
    [ -z "$hostprep" ] || cp "$hostprep" "$work/hostprep"
}

# use_dnf5_root CACHE_DIR: after prepare_sandbox, makes the sandbox a dnf 5 host: the root of
# dnf5-root.sh (made in CACHE_DIR, or taken from there when it is this week's) is unpacked into a
# folder of its own, $sandbox_lower, removed with $work, and is the lower layer of the sandbox
# instead of the machine's /. Exits 77 as dnf5-root.sh does when the machine cannot make it.
use_dnf5_root() {
    local tarball code=0
    tarball=$(bash "$sandbox_tests_dir/dnf5-root.sh" "$1" | tail -n 1) || code=$?
    [ "$code" -eq 0 ] || exit "$code"
    sandbox_lower=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-dnf5-root.XXXXXX")
    trap 'rm -rf "$work" "$sandbox_lower"' EXIT
    tar -C "$sandbox_lower" --numeric-owner --xattrs --xattrs-include='*' --zstd -xpf "$tarball"
}

# run_in_sandbox INSIDE_SCRIPT [FILE...]: copies checks.sh, INSIDE_SCRIPT and FILE... (files of
# this folder) into $work and runs INSIDE_SCRIPT there, on the dnf 5 root after use_dnf5_root;
# exits with its status.
run_in_sandbox() {
    local inside=$1 file code=0 lower=()
    cp "$sandbox_tests_dir/../support/checks.sh" "$work/"
    for file in "$@"; do cp "$sandbox_tests_dir/$file" "$work/"; done
    [ -z "${sandbox_lower:-}" ] || lower=(--lower "$sandbox_lower")
    bash "$sandbox_tests_dir/sandbox.sh" "${lower[@]}" "$work" bash "/sandbox/$inside" || code=$?
    exit "$code"
}
