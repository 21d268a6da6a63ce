#!/usr/bin/env bash
# Checks packaging/hostprep.bash-completion and hostprepctl's with bash-completion's own helpers: options are
# completed from a dash, --config and --status complete file names, in both their forms.
# Usage: completion-test.sh SOURCE_DIR
set -uo pipefail

root=${1:?usage: completion-test.sh SOURCE_DIR}
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "completion: $helpers is missing; scripts/install-deps.sh installs bash-completion" >&2; exit 1; }
# shellcheck source=/dev/null # bash-completion's own helpers: a system file, not ours to check
. "$helpers"
# shellcheck source=../../packaging/hostprep.bash-completion
. "$root/packaging/hostprep.bash-completion"
# shellcheck source=../../packaging/hostprepctl.bash-completion
. "$root/packaging/hostprepctl.bash-completion"
# shellcheck source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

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

# offers LINE EXPECTED: whether completing LINE offers EXPECTED; says what it offered instead.
offers() {
    local actual
    actual=$(completions "$1")
    [ "$actual" = "$2" ] || { echo "    offered instead: '$actual'"; return 1; }
}

# check_offers LINE EXPECTED: the check that completing LINE offers EXPECTED.
check_offers() {
    check "'$1' offers: $2" offers "$1" "$2"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch site.yaml status.yaml && mkdir configs

check_offers "hostprep --" "--all --config --help --images --install --override --reboot --repo --status --uninstall --units --update --verbose"
check_offers "hostprep --un" "--uninstall --units"
check_offers "hostprep -rep" "-repo"
check_offers "hostprep -config s" "site.yaml status.yaml"
check_offers "hostprep --config s" "site.yaml status.yaml"
check_offers "hostprep --status st" "status.yaml"
check_offers "hostprep --config=si" "site.yaml"
check_offers "hostprep --config c" "configs"
check_offers "hostprep --all --ver" "--verbose"
check_offers "hostprepctl " "check claim leftovers mark plan reset status verify version"
check_offers "hostprepctl --config site.yaml p" "plan"
check_offers "hostprepctl plan --re" "--reboot --repo"
check_offers "hostprepctl status --" "--config --help --json --options-file --status"
check_offers "hostprepctl reset rpm_packages.in" "rpm_packages.install"
check_offers "hostprepctl reset --d" "--drifted"
check_offers "hostprepctl verify --" "--config --help --json --status"
check_offers "hostprepctl check s" "site.yaml status.yaml"

checks_verdict completion
