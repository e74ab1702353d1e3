#!/usr/bin/env bash
# Panes kept after their program exits (remain-on-exit), as an attached
# client shows them: the output kept and the expanded message below it.
. "$(dirname "$0")/lib.sh"
client_test_setup "set -g remain-on-exit on"

# The default message with the exit status, on a new line at the bottom
# (the screen scrolled up by one, the first line into the history).
# The program ends once its output is on the screen (a key ends its read).
run_cmd -f "$CONF" new -d -s s -x 80 -y 24 "printf 'kept output\\n'; read x; exit 4"
wait_for "the program's output" sh -c '"$VORN_BIN" capture-pane -p -t s | grep -qx "kept output"'
run_cmd send-keys -t s Enter
wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t s "#{pane_dead}" | grep -qx 1'
drive_client dead s -w 'Pane is dead'
expect_rows dead '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' \
	'Pane is dead (status 4, .*)' '\[s\] .*'
run_cmd capture-pane -p -S - -E -1 -t s
expect_out_contains "kept output"
# The pane's own format; an empty one draws nothing and scrolls nothing.
# The program is ended by a signal once its output is on the screen.
while IFS='|' read -r fmt top want; do
	run_cmd set -g remain-on-exit-format "$fmt"
	run_cmd respawn-pane -t s "printf 'again\\n'; exec sleep 300"
	wait_for "the program's output" sh -c '"$VORN_BIN" capture-pane -p -t s | grep -qx again'
	run_cmd display -p -t s '#{pane_pid}'
	kill "$(cat "$OUT")"
	wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t s "#{pane_dead}" | grep -qx 1'
	drive_client again s
	expect_row again 0 "$top"
	expect_row again 22 "$want"
done <<'CASES'
gone: #{pane_dead_signal}||gone: TERM
|again|
CASES
