#!/usr/bin/env bash
# Panes kept after their program exits (remain-on-exit), as an attached
# client shows them: the output kept and the expanded message below it.
. "$(dirname "$0")/lib.sh"
client_test_setup "set -g remain-on-exit on"

# The default message with the exit status, on the line where the
# program's next output would go (after the Enter its read echoed). The
# program ends once its output is on the screen (a key ends its read).
run_cmd -f "$CONF" new -d -s s -x 80 -y 24 "printf 'kept output\\n'; read x; exit 4"
wait_for "the program's output" sh -c '"$VORN_BIN" capture-pane -p -t s | grep -qx "kept output"'
run_cmd send-keys -t s Enter
wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t s "#{pane_dead}" | grep -qx 1'
drive_client dead s -w 'Pane is dead'
expect_rows dead 'kept output' '' 'Pane is dead (status 4, .*)' '' '' '' '' '' '' '' '' '' '' '' \
	'' '' '' '' '' '' '' '' '' '\[s\] .*'
run_cmd display -p -t s '#{history_size}'
expect_out 0

# A program that wrote nothing: the message on the first line, nothing
# scrolled into the history. One whose output filled the screen: the
# message on a new bottom line, the first line scrolled into the history.
run_cmd new -d -s empty -x 80 -y 23 "exit 3"
wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t empty "#{pane_dead}" | grep -qx 1'
drive_client empty empty -w 'Pane is dead'
expect_rows empty 'Pane is dead (status 3, .*)' '' '' '' '' '' '' '' '' '' '' '' '' '' '' \
	'' '' '' '' '' '' '' '' '\[empty\] .*'
run_cmd display -p -t empty '#{history_size}'
expect_out 0
run_cmd new -d -s full -x 80 -y 23 "seq 22; printf 23; exit 5"
wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t full "#{pane_dead}" | grep -qx 1'
drive_client full full -w 'Pane is dead'
expect_row full 0 2
expect_row full 21 23
expect_row full 22 "$(row "$TEST_DIR/full" 22 | grep 'Pane is dead (status 5, ')"
run_cmd capture-pane -p -S - -E -1 -t full
expect_out 1
# (Gone again, so that "s" names the first session's pane below, not the
# window "seq" of the current session.)
run_cmd kill-session -t empty
run_cmd kill-session -t full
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
	expect_row again 1 "$want"
done <<'CASES'
gone: #{pane_dead_signal}|again|gone: TERM
|again|
CASES
