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

# run_in_sandbox INSIDE_SCRIPT [FILE...]: copies checks.sh, INSIDE_SCRIPT and FILE... (files of
# this folder) into $work and runs INSIDE_SCRIPT there; exits with its status.
run_in_sandbox() {
    local inside=$1 file code=0
    cp "$sandbox_tests_dir/../support/checks.sh" "$work/"
    for file in "$@"; do cp "$sandbox_tests_dir/$file" "$work/"; done
    bash "$sandbox_tests_dir/sandbox.sh" "$work" bash "/sandbox/$inside" || code=$?
    exit "$code"
}
