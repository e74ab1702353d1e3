#!/usr/bin/env bash
# Checks that vorn's source folders, and the unit tests of each layer
# (tests/<layer>/), include only their own layer and the layers below it,
# and that a folder's private headers (NAME_private.h) are included only by
# its own sources (and by tests, which look inside). Usage: check_layers.sh [VORN_DIR] (default: vorn/ beside
# this script). Prints one line per include that points upward or into an
# unknown folder, and exits 1 when there is any.
#
# The table gives each folder its rank and library. A file may include its
# own library's headers and those of any lower rank; folders of one rank
# and different libraries (terminal and modes) may not include each other.
# Keep it in step with vorn/CMakeLists.txt, which links each library only
# against the ones below it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$here/../vorn}

layers="
base       0 vorn_base
emulation  1 vorn_emulation
model      2 vorn_model
format     3 vorn_format
terminal   4 vorn_terminal
modes      4 vorn_modes
commands   5 vorn_commands
control    6 vorn_control
process    7 vorn_process
doc        8 vorn_doc
"

cd "$root"
found=$(find . -path ./tests -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)
[ -n "$found" ] || { echo "check_layers: no sources under $root" >&2; exit 2; }
bad=0
# The unit tests of a layer: tests/<layer>/, checked as that layer. Their
# includes of other tests' helpers (tests/<layer>/...) count as that layer's;
# shared helpers (tests/*.h, ../*.h) are not checked.
tests=""
for dir in $(printf '%s\n' "$layers" | awk 'NF == 3 { print $1 }'); do
	[ -d "tests/$dir" ] || continue
	tests="$tests $(find "tests/$dir" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)"
done
# Every source sits in a folder with a layer.
for file in $found; do
	folder=${file%%/*}
	if [ "$folder" = "$file" ] || ! printf '%s\n' "$layers" | grep -q "^$folder "; then
		echo "$file: folder ${folder%%.*} has no layer"
		bad=1
	fi
done
# file:line:folder/header for every quoted include of a folder's header.
grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]+"' $found $tests |
	sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)".*/\1 \2 \3/' |
	awk -v layers="$layers" '
	BEGIN {
		n = split(layers, l, "\n")
		for (i = 1; i <= n; i++) {
			if (split(l[i], f, " ") == 3) {
				rank[f[1]] = f[2]
				lib[f[1]] = f[3]
			}
		}
		bad = 0
	}
	{
		file = $1; line = $2; header = $3
		split(file, a, "/"); from = a[1]
		if (from == "tests")
			from = a[2]
		if (header ~ /^\.\.?\//)
			next
		if (header ~ /^tests\//) {
			if (split(header, t, "/") < 3)
				next
			header = substr(header, 7)
		}
		split(header, b, "/"); to = b[1]
		if (!(from in rank))
			next
		if (file !~ /^tests\// && header ~ /_private\.h$/ && to != from) {
			printf "%s:%s: %s includes %s, a header private to %s\n", file, line, from, header, to
			bad++
		} else if (!(to in rank)) {
			printf "%s:%s: %s includes %s, a folder with no layer\n", file, line, from, header
			bad++
		} else if (lib[to] != lib[from] && rank[to] >= rank[from]) {
			printf "%s:%s: %s (%s) includes %s from %s, which is not below it\n", \
				file, line, from, lib[from], header, lib[to]
			bad++
		}
	}
	END { exit bad > 0 }' || bad=1
exit $bad
