#!/usr/bin/env bash
# Panes kept after their program exits (remain-on-exit), as an attached
# client shows them: the output kept and the expanded message below it.
. "$(dirname "$0")/lib.sh"
client_test_setup "set -g remain-on-exit on"

# The default message with the exit status, on a new line at the bottom
# (the screen scrolled up by one, the first line into the history).
run_cmd -f "$CONF" new -d -s s -x 80 -y 24 "printf 'kept output\\n'; exit 4"
wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t s "#{pane_dead}" | grep -qx 1'
drive_client dead s -w 'Pane is dead'
expect_rows dead '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' '' \
	'Pane is dead (status 4, .*)' '\[s\] .*'
run_cmd capture-pane -p -S - -E -1 -t s
expect_out_contains "kept output"
# The pane's own format; an empty one draws nothing and scrolls nothing.
while IFS='|' read -r fmt top want; do
	run_cmd set -g remain-on-exit-format "$fmt"
	run_cmd respawn-pane -t s "printf 'again\\n'; exit 3"
	wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t s "#{pane_dead}" | grep -qx 1'
	drive_client again s
	expect_row again 0 "$top"
	expect_row again 22 "$want"
done <<'CASES'
gone: #{pane_dead_status}||gone: 3
|again|
CASES
