#!/usr/bin/env bash
# The role's own logic, on the controller alone: builds the collection of deploy/ansible with
# ansible-galaxy, installs it into a folder of its own, and runs role-logic.yml against the
# installed role by its fully qualified name (the check of the variables' types). What a change
# of the configuration resets is the host's own answer (hostprepctl reset --drifted), which the
# fleet test shows.
# Exits 0 when every check passed, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hostprep-role.XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { echo "role-test: $*"; }

step "building the collection of deploy/ansible"
(cd "$work" && ansible-galaxy collection build --force "$top/deploy/ansible") >/dev/null
tarball=$(echo "$work"/hostprep-fleet-*.tar.gz)
step "installing $(basename "$tarball")"
ansible-galaxy collection install -p "$work/collections" "$tarball" >/dev/null
role_dir=$work/collections/ansible_collections/hostprep/fleet/roles/hostprep
[ -f "$role_dir/tasks/main.yml" ] || { step "FAIL: no role at $role_dir"; exit 1; }

step "running role-logic.yml against hostprep.fleet.hostprep"
ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_NOCOLOR=1 ANSIBLE_LOCAL_TEMP=$work/tmp \
    ANSIBLE_CALLBACK_RESULT_FORMAT=yaml ansible-playbook -i localhost, \
    -e "role_dir=$role_dir" "$here/role-logic.yml"
