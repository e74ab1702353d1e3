#!/usr/bin/env bash
# The default key bindings for panes and windows, typed in an attached
# client with real programs in the panes: next and last pane, directions,
# swapping, rotating, zooming, marking, breaking a pane out, moving
# between windows, and dragging a border with the mouse. Each result is
# read back through formats.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"

active() { # the active pane's id in the current window of session keys
	run_cmd display -p -t keys '#{pane_id}'
	cat "$OUT"
}
wait_active() { # pane-id
	wait_for "pane $1 to be active" sh -c "[ \"\$('$VORN_BIN' display -p -t keys '#{pane_id}')\" = '$1' ]"
}
wait_format() { # format expected-text
	wait_for "$1 to be $2" sh -c "[ \"\$('$VORN_BIN' display -p -t keys '$1')\" = '$2' ]"
}
order() { # pane ids of the current window in pane order
	"$VORN_BIN" lsp -t keys -F '#{pane_id}' | tr '\n' ' '
}
wait_order() { # expected order
	wait_for "pane order $1" sh -c "[ \"\$(\"\$0\" lsp -t keys -F '#{pane_id}' | tr '\n' ' ')\" = '$1' ]" "$VORN_BIN"
}

run_cmd new-session -d -s keys -n main 'exec cat'
run_cmd split-window -h -t keys 'exec cat'
run_cmd split-window -t keys 'exec cat'
run_cmd set -g mouse on
attach keys 16
wait_attached_raw keys
wait_format '#{window_width}x#{window_height}' 80x23
wait_active %2

# prefix o: the next pane (wrapping); prefix ;: back to the last one.
type_keys 1 '\002o'
wait_active %0
type_keys 2 '\002;'
wait_active %2
# prefix Left and Up: by direction.
type_keys 3 '\002\033[D'
wait_active %0
type_keys 4 '\002\033[C'
wait_active %2
type_keys 5 '\002\033[A'
wait_active %1

# prefix } and {: swap with the next and the previous pane.
type_keys 6 '\002}'
wait_order "%0 %2 %1 "
type_keys 7 '\002{'
wait_order "%0 %1 %2 "
# prefix C-o: rotate.
type_keys 8 '\002\017'
wait_order "%1 %2 %0 "
# prefix z: zoom and back.
type_keys 9 '\002z'
wait_format '#{window_zoomed_flag}' 1
type_keys 10 '\002z'
wait_format '#{window_zoomed_flag}' 0
# prefix m: mark the active pane.
type_keys 11 '\002m'
wait_format '#{pane_marked}' 1

# The mouse: drag the border between the left and right columns five
# columns to the right (SGR reports, 1-based columns).
left=$("$VORN_BIN" display -p -t keys:0.0 '#{pane_width}')
col=$((left + 1))
type_keys 12 "\\033[<0;${col};5M\\033[<32;$((col + 2));5M\\033[<32;$((col + 5));5M\\033[<0;$((col + 5));5m"
wait_for "the border to move" sh -c "[ \"\$('$VORN_BIN' display -p -t keys:0.0 '#{pane_width}')\" = $((left + 5)) ]"

# prefix !: the active pane to its own window; prefix p and n move between
# the windows.
type_keys 13 '\002!'
wait_format '#{session_windows}' 2
wait_format '#{window_index}' 1
type_keys 14 '\002p'
wait_format '#{window_index}' 0
type_keys 15 '\002n'
wait_format '#{window_index}' 1
type_keys 16 '\002d'
wait_detached keys
run_cmd lsw -t keys -F '#{window_index}:#{window_panes}'
expect_out "0:2
1:1"
