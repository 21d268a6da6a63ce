#!/usr/bin/env bash
# The half of dnf5-signatures-test.sh that runs inside the dnf 5 sandbox: the refusals
# (signature-refusals.sh), then the administrator's install from the signed repository. Prints
# one line per check and a summary; exits 1 when a check failed.
set -uo pipefail

served=file:///sandbox/served/
repo=/sandbox/served/hostprep

# shellcheck source=../support/checks.sh
source /sandbox/checks.sh

installed() { /usr/bin/rpm -q hostprep >/dev/null 2>&1; }
checks_signatures() { grep -qx gpgcheck=1 "$1" && grep -qx repo_gpgcheck=1 "$1"; }

cd /root || exit 1
echo "The host's dnf: $(/usr/bin/dnf --version | head -n 1); $(/usr/bin/rpm --version)"
echo "dnf refuses what was forged after signing: signature-refusals.sh $served"
check "dnf 5 refuses every forged repository, and the signed one without a key" \
    bash /sandbox/signature-refusals.sh "$served" /root/refusals
echo "The administrator imports the repository's key: rpm --import $repo/RPM-GPG-KEY-hostprep"
check "the key is imported" /usr/bin/rpm --import "$repo/RPM-GPG-KEY-hostprep"
echo "The administrator adds the repository: hostprep.repo with baseurl=file://$repo/"
sed -e "s|^baseurl=.*|baseurl=file://$repo/|" -e "s|^gpgkey=.*|gpgkey=file://$repo/RPM-GPG-KEY-hostprep|" \
    "$repo/hostprep.repo" >/etc/yum.repos.d/hostprep.repo
check "hostprep.repo has gpgcheck=1 and repo_gpgcheck=1" checks_signatures /etc/yum.repos.d/hostprep.repo
echo "dnf -y install hostprep"
code=0
/usr/bin/dnf -y install hostprep >/root/install.log 2>&1 || code=$?
sed 's/^/    /' /root/install.log
check "dnf install exits with status 0" test "$code" -eq 0
check "the package is installed" installed
check "rpm -V finds every file of the package as packaged" /usr/bin/rpm -V hostprep

if checks_verdict dnf5-signatures; then
    echo "The signed repository on the dnf 5 host: PASS"
else
    echo "The signed repository on the dnf 5 host: FAIL"
    exit 1
fi
