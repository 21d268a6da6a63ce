#!/usr/bin/env bash
# Lists the C and C++ files of the tree that differ from .clang-format, and exits 1 when there
# are any (0 when every file is formatted). It changes no file: `clang-format -i FILE` does.
# Usage: scripts/check-format.sh [FILE...]   (default: every tracked source file)
set -euo pipefail

cd "$(dirname "$0")/.."
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
    echo "check-format: clang-format is missing (scripts/install-deps.sh)" >&2
    exit 2
fi

if [ $# -eq 0 ]; then
    mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.c' '*.h')
else
    files=("$@")
fi

differ=()
for file in "${files[@]}"; do
    if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
        differ+=("$file")
    fi
done
if [ ${#differ[@]} -gt 0 ]; then
    echo "check-format: these files differ from .clang-format:" >&2
    printf '%s\n' "${differ[@]}"
    exit 1
fi
