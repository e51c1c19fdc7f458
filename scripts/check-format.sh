#!/usr/bin/env bash
# Fails when a C++ file of the tree (tracked, or new and not ignored) differs
# from what clang-format makes of it (.clang-format at the top; generated files
# carry their own that turns it off).
#   scripts/check-format.sh          list the files and show the first differences
#   scripts/check-format.sh --fix    reformat them in place
set -euo pipefail
cd "$(dirname "$0")/.."

# Files deleted but not yet committed are left out.
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | sort -u |
    while read -r f; do [ -e "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi

# Each difference is reported with its file and line.
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "Not formatted as .clang-format says: scripts/check-format.sh --fix mends it." >&2
    exit 1
fi
