#!/usr/bin/env bash
# Whole-process time of "vorn list-sessions" against a server with 50
# sessions, beside "vorn -V" (the floor: start-up without a server), and
# the server's resident memory per idle pane.
# Windows beyond the first of a session need new-window; until it runs,
# the memory figure uses 200 one-window sessions (200 idle panes).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$here/build}
vorn="$build/vorn/vorn"
[ -x "$vorn" ] || { echo "no vorn program at $vorn" >&2; exit 1; }
dir=$(mktemp -d)
export HOME="$dir/home" VORN_TMPDIR="$dir/tmp" SHELL=/bin/sh TERM=xterm-256color
mkdir -p "$HOME" "$VORN_TMPDIR"
server=""
cleanup() {
	[ -n "$server" ] && kill "$server" 2>/dev/null || true
	rm -rf "$dir"
}
trap cleanup EXIT

# Median of N runs of a command, in microseconds.
median_us() {
	local n=$1
	shift
	for _ in $(seq "$n"); do
		local t0 t1
		t0=$(date +%s%N)
		"$@" >/dev/null 2>&1
		t1=$(date +%s%N)
		echo $(((t1 - t0) / 1000))
	done | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

rss_kib() {
	awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

"$vorn" -D >/dev/null 2>&1 &
server=$!
until "$vorn" -N start-server 2>/dev/null; do sleep 0.05; done
"$vorn" new -d -s s0 'exec sleep 100000'
base_rss=$(rss_kib "$server")
for i in $(seq 1 49); do
	"$vorn" new -d -s "s$i" 'exec sleep 100000'
done
floor=$(median_us 50 "$vorn" -V)
ls_time=$(median_us 50 "$vorn" list-sessions)
lines=$("$vorn" list-sessions | wc -l)
printf 'vorn -V                       median %6d us\n' "$floor"
printf 'vorn list-sessions (%d lines) median %6d us  (%+d us over the floor)\n' \
	"$lines" "$ls_time" $((ls_time - floor))

for i in $(seq 50 199); do
	"$vorn" new -d -s "s$i" 'exec sleep 100000'
done
rss=$(rss_kib "$server")
# An idle 80x24 pane's grid: 24 lines of 80 cells, 4 bytes each at most in
# the compact form plus a line record; the rest of the growth is per pane.
grid_kib=$(( (24 * (80 * 4 + 64)) / 1024 ))
per_pane=$(( (rss - base_rss) / 199 ))
printf 'server RSS: %d KiB with 1 pane, %d KiB with 200 idle panes\n' "$base_rss" "$rss"
printf 'per idle pane: %d KiB (grid estimate %d KiB, beyond the grid %d KiB)\n' \
	"$per_pane" "$grid_kib" $((per_pane - grid_kib))
"$vorn" kill-server
wait "$server" 2>/dev/null || true
server=""
