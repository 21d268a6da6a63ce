#!/usr/bin/env bash
# Checks packaging/hostprep.bash-completion and hostprepctl's with bash-completion's own helpers: options are
# completed from a dash, --config and --status complete file names, in both their forms.
# Usage: completion-test.sh SOURCE_DIR
set -uo pipefail

root=${1:?usage: completion-test.sh SOURCE_DIR}
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "completion: $helpers is missing; scripts/install-deps.sh installs bash-completion" >&2; exit 1; }
# shellcheck source=/dev/null
. "$helpers"
# shellcheck source=../../packaging/hostprep.bash-completion
. "$root/packaging/hostprep.bash-completion"
# shellcheck source=../../packaging/hostprepctl.bash-completion
. "$root/packaging/hostprepctl.bash-completion"
passed=0
failed=0

# completions LINE: what completing at the end of LINE offers, sorted, on one line.
completions() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_${COMP_WORDS[0]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {
    local line=$1 expected=$2 actual
    actual=$(completions "$line")
    if [ "$actual" = "$expected" ]; then
        passed=$((passed + 1)); echo "  pass: '$line' offers: $expected"
    else
        failed=$((failed + 1)); echo "  FAIL: '$line' offers '$actual', not '$expected'"
    fi
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch site.yaml status.yaml && mkdir configs

check "hostprep --" "--all --config --help --images --install --override --reboot --repo --status --uninstall --units --update --verbose"
check "hostprep --un" "--uninstall --units"
check "hostprep -rep" "-repo"
check "hostprep -config s" "site.yaml status.yaml"
check "hostprep --config s" "site.yaml status.yaml"
check "hostprep --status st" "status.yaml"
check "hostprep --config=si" "site.yaml"
check "hostprep --config c" "configs"
check "hostprep --all --ver" "--verbose"
check "hostprepctl " "check mark plan reset status version"
check "hostprepctl --config site.yaml p" "plan"
check "hostprepctl plan --re" "--reboot --repo"
check "hostprepctl status --" "--config --help --json --status"
check "hostprepctl reset rpm_packages.in" "rpm_packages.install"
check "hostprepctl check s" "site.yaml status.yaml"

echo "completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
