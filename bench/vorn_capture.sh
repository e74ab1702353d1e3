#!/usr/bin/env bash
# capture-pane -p -S - of a pane holding 100,000 lines of 120-column
# history: bytes captured and the whole command's time (median of five
# runs), as megabytes per second of captured text (target: 100 MB/s or
# more); and the same capture into a paste buffer. The pane's lines are
# written by a program in the pane; the capture goes through the client's
# standard output to a file.
. "$(dirname "$0")/vorn_env"
cleanup() {
	"$vorn" kill-server >/dev/null 2>&1 || true
	rm -rf "$dir"
}
trap cleanup EXIT

lines=100000
"$vorn" start-server \; set -g history-limit $((lines + 100)) \; new-session -d -s cap -x 120 -y 40 \
	"python3 -c 'import sys
for i in range($lines):
    sys.stdout.write((\"%08d \" % i + \"abcdefghij\" * 12)[:120])
sys.stdout.write(\"\\r\\ndone\")
sys.stdout.flush()
import time; time.sleep(600)'"
until "$vorn" capture-pane -p -t cap | grep -q '^done'; do sleep 0.2; done

runs=""
bytes=0
for i in 1 2 3 4 5; do
	t0=${EPOCHREALTIME/./}
	"$vorn" capture-pane -p -S - -t cap >"$dir/out"
	t1=${EPOCHREALTIME/./}
	runs="$runs $((t1 - t0))"
	bytes=$(wc -c <"$dir/out")
done
t0=${EPOCHREALTIME/./}
"$vorn" capture-pane -S - -t cap
t1=${EPOCHREALTIME/./}
buffer_ms=$(((t1 - t0) / 1000))
us=$(printf '%s\n' $runs | sort -n | awk '{ a[NR] = $1 } END { print a[3] }')
history=$("$vorn" display -p -t cap '#{history_size}')
echo "capture-pane -p -S -: $history history lines, $bytes bytes in $((us / 1000)) ms" \
	"($(awk -v b="$bytes" -v u="$us" 'BEGIN { printf "%.1f", b / u }') MB/s)"
echo "capture-pane -S - into a paste buffer: $buffer_ms ms"
