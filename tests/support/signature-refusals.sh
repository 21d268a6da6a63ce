#!/usr/bin/env bash
# Runs on an RPM host (the sandbox, a booted host) as root: `dnf -y install hostprep` from
# repositories that its signature checks must refuse, one case at a time, each from a host
# that has neither hostprep, nor a key, nor dnf's cache of the repository:
#   no-key              the signed repository, with hostprep.repo's gpgkey= line taken out and
#                       no key imported
#   other-key           packages signed with another key (the published key imported)
#   changed-package     a package changed after signing (the published key imported)
#   tampered-metadata   repomd.xml changed after signing (the published key imported)
# (tests/support/forged-repositories.sh makes the last three.) Each time dnf must fail with its
# signature error, and hostprep must not be installed. Every hostprep.repo comes from its
# repository, with gpgcheck=1 and repo_gpgcheck=1 as build-rpm.sh --sign writes them; the
# administrator imports the key as the README says, from the signed repository. The host is
# left as it was found, but for the keys: its hostprep.repo, if any, is put back, and no key is
# left imported (every key goes: a host under test holds no other).
#
# Usage: signature-refusals.sh URL [LOGDIR]
#   URL     where hostprep/ (the signed repository) and the forged ones are served, ending in /:
#           http://, https:// or file://
#   LOGDIR  where dnf's output of each case goes (default: a scratch folder)
# Prints one line per check (checks.sh, beside this script) and dnf's message for each case;
# exits 1 when a check failed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
url=${1:?usage: signature-refusals.sh URL [LOGDIR]}
logdir=${2:-$(mktemp -d)}
mkdir -p "$logdir"
repo_file=/etc/yum.repos.d/hostprep.repo
# The host's own tools, past any recorder on PATH.
rpm=/usr/bin/rpm
dnf=/usr/bin/dnf

# dnf's signature error of each case, dnf 4's or dnf 5's, as an extended regular expression; a
# package's is followed by dnf's verdict on the transaction, $package_verdict.
package_check="OpenPGP check for package \"hostprep-[^\"]*\" .* from repo \"hostprep\" has failed"
declare -A refusal=(
    [no-key]="repomd\.xml GPG signature verification error"
    [other-key]="GPG keys listed for the \"hostprep\" repository are already installed but they are not correct for this package|$package_check: Import of the key didn't help, wrong key\?"
    [changed-package]="Problem opening package hostprep-[^ ]*\.rpm|$package_check: Problem occurred when opening the package"
    [tampered-metadata]="repomd\.xml GPG signature verification error: Bad (GPG|PGP) signature"
)
package_verdict="^(Error: GPG check FAILED|Transaction failed: Signature verification failed\.)$"

# forget_keys: removes every imported OpenPGP key from the rpm database and dnf's own copies
# of the repository's keys, metadata and packages.
forget_keys() {
    local key
    for key in $("$rpm" -q gpg-pubkey 2>/dev/null | grep '^gpg-pubkey-'); do
        "$rpm" -e "$key" >/dev/null 2>&1
    done
    rm -rf /var/lib/dnf/repos/hostprep-* /var/cache/dnf/hostprep-* /var/cache/libdnf5/hostprep-*
}

# fetch URL FILE: copies what URL names into FILE: cp for a file:// URL, else curl, or Python
# where there is no curl (the dnf 5 host).
fetch() {
    case $1 in
        file://*) cp "${1#file://}" "$2" ;;
        *) if command -v curl >/dev/null; then
               curl -fsS -o "$2" "$1"
           else
               python3 -c 'import sys, urllib.request; urllib.request.urlretrieve(sys.argv[1], sys.argv[2])' \
                   "$1" "$2"
           fi ;;
    esac
}

# add_repository NAME: hostprep.repo of the repository NAME, with its baseurl and gpgkey set to
# where it is served.
add_repository() {
    fetch "$url$1/hostprep.repo" "$logdir/$1.repo" &&
        sed -e "s|^baseurl=.*|baseurl=$url$1/|" -e "s|^gpgkey=.*|gpgkey=$url$1/RPM-GPG-KEY-hostprep|" \
            "$logdir/$1.repo" >"$repo_file"
}

# import_published_key: the administrator's import of the key that the signed repository
# publishes.
import_published_key() {
    fetch "${url}hostprep/RPM-GPG-KEY-hostprep" "$logdir/RPM-GPG-KEY-hostprep" &&
        "$rpm" --import "$logdir/RPM-GPG-KEY-hostprep"
}

not_installed() { ! "$rpm" -q hostprep >/dev/null 2>&1; }
failed() { [ "$(cat "$logdir/$1.status")" -ne 0 ]; }
says_refusal() { grep -qE "${refusal[$1]}" "$logdir/$1.log"; }
says_verdict() { grep -qE "$package_verdict" "$logdir/$1.log"; }

# refused NAME: one case, NAME, on a host prepared for it.
refused() {
    local name=$1
    "$dnf" -y install hostprep >"$logdir/$name.log" 2>&1
    echo $? >"$logdir/$name.status"
    echo "$name: dnf -y install hostprep exited with status $(cat "$logdir/$name.status"); dnf says:"
    grep -E 'Error|GPG|[Ss]ignature|Public key|Problem opening|OpenPGP check' "$logdir/$name.log" |
        grep -v '^ *From *:' | sed 's/^/    /'
    check "$name: dnf install fails" failed "$name"
    check "$name: with dnf's signature error (${refusal[$name]})" says_refusal "$name"
    case $name in
        other-key | changed-package)
            check "$name: dnf refuses the package ($package_verdict)" says_verdict "$name" ;;
    esac
    check "$name: hostprep is not installed" not_installed
}

saved_repo_file=
if [ -e "$repo_file" ]; then
    saved_repo_file=$(mktemp)
    mv "$repo_file" "$saved_repo_file"
fi
forget_keys
echo "Case no-key: the signed repository, no gpgkey= and no key imported"
add_repository hostprep
sed -i '/^gpgkey=/d' "$repo_file"
no_key_known() { ! "$rpm" -q gpg-pubkey >/dev/null 2>&1 && ! grep -q '^gpgkey' "$repo_file"; }
check "no-key: rpm knows no key, and hostprep.repo names none" no_key_known
refused no-key

for name in other-key changed-package tampered-metadata; do
    echo "Case $name: the published key imported, hostprep.repo of $url$name/"
    forget_keys
    check "$name: the administrator imports the published key" import_published_key
    add_repository "$name"
    refused "$name"
done

forget_keys
rm -f "$repo_file"
[ -z "$saved_repo_file" ] || mv "$saved_repo_file" "$repo_file"
checks_verdict signature-refusals
