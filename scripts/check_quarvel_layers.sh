#!/usr/bin/env bash
# The include order of quarvel's source folders: core < tls < connections,
# with the program's entry (main.cpp, beside the folders) above them all and
# the build-time documentation generator (doc/) above that.
# Usage: check_quarvel_layers.sh [QUARVEL_DIR] (default: quarvel/ beside
# this script). Prints "FILE:LINE: ..." for each quoted include of a folder
# that is not below the including file's folder (or is unknown), and a line
# for each source outside a known folder; exits 1 when it printed anything.
# quarvel/CMakeLists.txt links each library only with the ones below it; keep
# the two in step.
set -eu
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/quarvel}
cd "$dir" || exit 2

# folder rank (the tests may include any folder)
ranks='core 1
tls 2
connections 3
. 4
doc 5'

sources=$(find . -path ./tests -prune -o -path ./demo -prune -o -type f \
	\( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | LC_ALL=C sort)
[ -n "$sources" ] || { echo "check_quarvel_layers: no sources in $dir" >&2; exit 2; }

# "file line included" for every quoted include, then one awk pass judges
# each against the rank table (read first, from the here-string).
for f in $sources; do
	awk -v f="$f" '
	match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]*"/) {
		inc = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", inc); sub(/"$/, "", inc)
		print f, FNR, inc
	}' "$f"
done | awk -v ranks="$ranks" -v sources="$sources" '
function folder_of(path,   p) {
	p = index(path, "/")
	return p ? substr(path, 1, p - 1) : "."
}
BEGIN {
	n = split(ranks, rows, "\n")
	for (i = 1; i <= n; i++) {
		split(rows[i], r, " ")
		rank[r[1]] = r[2]
	}
	m = split(sources, list, "\n")
	for (i = 1; i <= m; i++) {
		if (!(folder_of(list[i]) in rank)) {
			printf "%s: outside the layer folders (%s)\n", list[i], "core, tls, connections, doc"
			bad = 1
		}
	}
}
{
	from = folder_of($1)
	if (!(from in rank) || index($3, "/") == 0)
		next # reported above, or a header beside the file
	to = folder_of($3)
	if (!(to in rank) || to == ".") {
		printf "%s:%s: includes %s, from no layer folder\n", $1, $2, $3
		bad = 1
	} else if (to != from && rank[to] > rank[from]) {
		printf "%s:%s: %s includes %s from %s, a layer above it\n", $1, $2, from, $3, to
		bad = 1
	}
}
END { exit bad }'
