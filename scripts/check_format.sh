#!/usr/bin/env bash
# Checks that vorn's sources follow vorn/.clang-format; --fix rewrites them.
# Usage: check_format.sh [--fix] [SOURCE_ROOT]
set -eu
fix=
if [ "${1:-}" = --fix ]; then
	fix=1
	shift
fi
root=${1:-"$(dirname "$0")/.."}
cd "$root/vorn"
command -v clang-format >/dev/null || {
	echo "check_format: clang-format is not installed" >&2
	exit 1
}
mapfile -d '' files < <(find . \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ -n "$fix" ]; then
	clang-format -i "${files[@]}"
	exit 0
fi
# --dry-run names each file and line that differs.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$out"; then
	grep -E '^\./.*: (warning|error):' "$out" | sed 's/: \(warning\|error\): .*//' | head -40 >&2
	echo "check_format: files above differ from vorn/.clang-format; run scripts/check_format.sh --fix" >&2
	exit 1
fi
