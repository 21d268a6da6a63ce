#!/usr/bin/env bash
# Runs shellcheck on the tree's shell scripts and exits 1 when it finds anything (0 when clean).
# A deliberate exception carries "# shellcheck disable=SCnnnn # why" on the line above it.
# Usage: scripts/check-shell.sh [FILE...]   (default: every tracked .sh file)
set -euo pipefail

cd "$(dirname "$0")/.."
if ! command -v shellcheck >/dev/null; then
    echo "check-shell: shellcheck is missing (scripts/install-deps.sh)" >&2
    exit 2
fi

if [ $# -eq 0 ]; then
    mapfile -t files < <(git ls-files '*.sh')
else
    files=("$@")
fi
# .shellcheckrc makes it follow what the scripts source.
shellcheck "${files[@]}"
