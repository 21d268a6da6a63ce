#!/usr/bin/env bash
# Throwaway OpenPGP keys for the tests that sign: each lives in a scratch GNUPGHOME of its own,
# has no passphrase and signs only; nothing touches the caller's own keyring.
# Usage: signing-key.sh new DIR [NAME]   makes DIR (it must not exist) a GNUPGHOME holding a new
#                                        RSA key; prints its fingerprint, also left in
#                                        DIR/fingerprint
#        signing-key.sh remove DIR       stops DIR's gpg-agent and removes DIR
#        signing-key.sh stop-agent DIR   stops DIR's gpg-agent (gpg starts it again when needed),
#                                        so that no process of a test outlives it
set -euo pipefail

usage() {
    echo "usage: signing-key.sh new DIR [NAME] | remove DIR | stop-agent DIR" >&2
    exit 2
}

stop_agent() {
    [ ! -d "$1" ] || gpgconf --homedir "$1" --kill gpg-agent 2>/dev/null || true
}

new_key() {
    local dir=$1 name=${2:-hostprep test signing key} fingerprint
    [ ! -e "$dir" ] || { echo "signing-key: $dir exists already" >&2; exit 1; }
    mkdir -p "$(dirname "$dir")"
    mkdir -m 700 "$dir"
    GNUPGHOME=$dir gpg --batch --quiet --passphrase '' \
        --quick-generate-key "$name <signing@hostprep.invalid>" rsa3072 sign never 2>/dev/null
    fingerprint=$(GNUPGHOME=$dir gpg --batch --with-colons --list-secret-keys 2>/dev/null |
        awk -F: '$1 == "fpr" { print $10; exit }')
    [ -n "$fingerprint" ] || { echo "signing-key: gpg made no key in $dir" >&2; exit 1; }
    stop_agent "$dir"
    echo "$fingerprint" >"$dir/fingerprint"
    echo "$fingerprint"
}

[ $# -ge 2 ] || usage
case $1 in
    new) [ $# -le 3 ] || usage; new_key "$2" "${3:-}" ;;
    remove) [ $# -eq 2 ] || usage; stop_agent "$2"; rm -rf "$2" ;;
    stop-agent) [ $# -eq 2 ] || usage; stop_agent "$2" ;;
    *) usage ;;
esac
