#!/usr/bin/env bash
# Makes, from a repository that scripts/build-rpm.sh --sign made, three copies that a host with
# the signing key must refuse, each forged in one way only; everything else in them (the other
# packages, RPM-GPG-KEY-hostprep, hostprep.repo, a metadata signature that verifies) stays sound:
#   other-key/           the binary and source RPMs signed again with another key, made here
#                        and removed afterwards; metadata renewed and signed with the real key
#   changed-package/     one byte of the binary RPM's payload changed after signing; metadata
#                        renewed and signed with the real key, so that only the package's own
#                        signature and digests can tell
#   tampered-metadata/   the signed repository with repodata/repomd.xml changed after signing
# Usage: forged-repositories.sh REPO OUTDIR GNUPGHOME
#   REPO       the signed repository (build-rpm.sh's OUTDIR/repo)
#   OUTDIR     where the three folders go (made anew)
#   GNUPGHOME  the keyring of the key that signed REPO, named by GNUPGHOME/fingerprint
#              (tests/support/signing-key.sh makes it)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "${1:?usage: forged-repositories.sh REPO OUTDIR GNUPGHOME}" && pwd)
outdir=${2:?usage: forged-repositories.sh REPO OUTDIR GNUPGHOME}
keyring=$(cd "${3:?usage: forged-repositories.sh REPO OUTDIR GNUPGHOME}" && pwd)
fingerprint=$(cat "$keyring/fingerprint")
arch=$(uname -m)

fail() { echo "forged-repositories: $*" >&2; exit 1; }

# copy_repository NAME: OUTDIR/NAME, a copy of REPO; prints its path.
copy_repository() {
    rm -rf "${outdir:?}/$1"
    mkdir -p "$outdir"
    cp -r "$repo" "$outdir/$1"
    echo "$outdir/$1"
}

# renew_metadata DIR: createrepo_c's metadata of DIR's packages, signed with the real key.
renew_metadata() {
    rm -rf "$1/repodata"
    createrepo_c --quiet "$1"
    GNUPGHOME=$keyring gpg --batch --yes --armor --detach-sign --local-user "$fingerprint" \
        --output "$1/repodata/repomd.xml.asc" "$1/repodata/repomd.xml" 2>/dev/null
}

# sign_with KEYRING FINGERPRINT RPM...: replaces the signatures of RPM... by the key's.
sign_with() {
    local gnupghome=$1 key=$2; shift 2
    local arguments=(--resign --define "_gpg_name $key")
    [ -x "$(rpm --eval '%{__gpg}')" ] || arguments+=(--define "__gpg $(command -v gpg)")
    GNUPGHOME=$gnupghome rpmsign "${arguments[@]}" "$@" </dev/null >/dev/null 2>&1 ||
        fail "rpmsign --resign failed"
}

# change_payload_byte RPM: flips one bit of a byte in the middle of the file, inside the
# compressed payload (the lead and headers of a package of this size take its first kilobytes).
change_payload_byte() {
    local size
    size=$(stat -c %s "$1")
    [ "$size" -gt 100000 ] || fail "$1 is too small to change its payload by position"
    python3 -c '
import sys
path, offset = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(offset)
    byte = f.read(1)[0]
    f.seek(offset)
    f.write(bytes([byte ^ 0x10]))
' "$1" $((size / 2))
}

dir=$(copy_repository other-key)
other=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-other-key.XXXXXX")
rmdir "$other"
trap 'bash "$here/signing-key.sh" remove "$other"' EXIT
other_fingerprint=$(bash "$here/signing-key.sh" new "$other" "another key")
sign_with "$other" "$other_fingerprint" "$dir"/hostprep-[0-9]*.rpm
bash "$here/signing-key.sh" stop-agent "$other"
renew_metadata "$dir"

dir=$(copy_repository changed-package)
change_payload_byte "$(echo "$dir"/hostprep-[0-9]*."$arch".rpm)"
renew_metadata "$dir"

dir=$(copy_repository tampered-metadata)
sed -i 's|<revision>\([0-9]*\)</revision>|<revision>\10</revision>|' "$dir/repodata/repomd.xml"
cmp -s "$repo/repodata/repomd.xml" "$dir/repodata/repomd.xml" && fail "repomd.xml has no revision to change"
bash "$here/signing-key.sh" stop-agent "$keyring"
