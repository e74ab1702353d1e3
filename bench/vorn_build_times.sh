#!/usr/bin/env bash
# vorn's build times: a clean build of everything under vorn/ and a rebuild
# after touching model/window.h, ccache off, -j2, RelWithDebInfo, in a fresh
# clone of each revision given (default: HEAD), with the objects compiled
# and the load average beside each figure. The fuzz replays are timed on
# their own, so revisions from before they existed compare.
#   bench/vorn_build_times.sh [REV...]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- HEAD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1
for rev in "$@"; do
	dir="$work/$rev"
	git clone -q "$here" "$dir"
	git -C "$dir" checkout -q "$rev"
	cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	targets=$(ninja -C "$dir/build" -t targets all | sed -n 's/^\(vorn[a-z0-9_]*\): .*/\1/p' |
		grep -v fuzz | sort -u)
	fuzz=$(ninja -C "$dir/build" -t targets all |
		sed -n 's/^\(vorn[a-z0-9_]*fuzz[a-z0-9_]*\): .*/\1/p' | sort -u)
	run() { # label targets...
		local label=$1
		shift
		[ $# -gt 0 ] || return 0
		local load t0 t1 n
		load=$(cut -d' ' -f1-3 /proc/loadavg)
		t0=$(date +%s)
		n=$(ninja -C "$dir/build" -j2 "$@" | grep -c 'Building CXX' || true)
		t1=$(date +%s)
		printf '%-10s %-42s %4d objects %5d s  (load %s)\n' "$rev" "$label" "$n" \
			$((t1 - t0)) "$load"
	}
	# shellcheck disable=SC2086
	run "clean build" $targets
	# shellcheck disable=SC2086
	run "clean build, fuzz replays" $fuzz
	touch "$dir/vorn/model/window.h"
	# shellcheck disable=SC2086
	run "rebuild after touching model/window.h" $targets
	# shellcheck disable=SC2086
	run "rebuild after touching model/window.h, fuzz" $fuzz
done
