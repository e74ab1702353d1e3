#!/usr/bin/env bash
# Whole-process time of "vorn list-sessions" against a server with 50
# sessions of 4 windows, beside "vorn -V" (the floor: start-up without a
# server), and the server's resident memory per idle pane with those 200
# panes. The two commands are timed in turn, so a change in the machine's
# load shows in both medians alike.
. "$(dirname "$0")/vorn_env"
server=""
cleanup() {
	[ -n "$server" ] && kill "$server" 2>/dev/null || true
	rm -rf "$dir"
}
trap cleanup EXIT

# One run of a command, in microseconds. EPOCHREALTIME needs no process of
# its own, so only the command's start and run are timed.
time_us() {
	local t0 t1
	t0=${EPOCHREALTIME/./}
	"$@" >/dev/null 2>&1
	t1=${EPOCHREALTIME/./}
	echo $((t1 - t0))
}

median() {
	sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

rss_kib() {
	awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

"$vorn" -D >/dev/null 2>&1 &
server=$!
until "$vorn" -N start-server 2>/dev/null; do sleep 0.05; done
"$vorn" new -d -s s0 'exec sleep 100000'
base_rss=$(rss_kib "$server")
for i in $(seq 0 49); do
	[ "$i" -eq 0 ] || "$vorn" new -d -s "s$i" 'exec sleep 100000'
	for _ in 1 2 3; do
		"$vorn" new-window -d -t "s$i" 'exec sleep 100000'
	done
done
panes=$("$vorn" list-panes -a -F x | wc -l)
: >"$dir/floor"
: >"$dir/ls"
for _ in $(seq 50); do
	time_us "$vorn" -V >>"$dir/floor"
	time_us "$vorn" list-sessions >>"$dir/ls"
done
floor=$(median <"$dir/floor")
ls_time=$(median <"$dir/ls")
lines=$("$vorn" list-sessions | wc -l)
printf 'vorn -V                       median %6d us\n' "$floor"
printf 'vorn list-sessions (%d lines) median %6d us  (%+d us over the floor)\n' \
	"$lines" "$ls_time" $((ls_time - floor))

rss=$(rss_kib "$server")
# An idle 80x24 pane's grid: 24 lines of 80 cells, 5 bytes each in the
# compact form plus a line record; the rest of the growth is per pane.
grid_kib=$(( (24 * (80 * 5 + 64)) / 1024 ))
per_pane=$(( (rss - base_rss) / (panes - 1) ))
printf 'server RSS: %d KiB with 1 pane, %d KiB with %d idle panes\n' "$base_rss" "$rss" "$panes"
printf 'per idle pane: %d KiB (grid estimate %d KiB, beyond the grid %d KiB)\n' \
	"$per_pane" "$grid_kib" $((per_pane - grid_kib))
"$vorn" kill-server
wait "$server" 2>/dev/null || true
server=""
