#!/usr/bin/env bash
# display-panes in an attached client (prefix q): large digits in each
# pane's colour, its size at the top right, the small form in a low pane;
# typing a number runs the command for that pane; errors.
. "$(dirname "$0")/lib.sh"
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"

run_cmd new-session -d -s dp 'exec cat'
run_cmd split-window -h -t dp 'exec cat'
run_cmd split-window -t dp -l 3 'exec cat'
# The overlay as libvterm shows it: pane 0 (blue, 40x23) has a large 0 at
# columns 17-21 of rows 9-13; pane 1 (39x19) a large 1 in its column 4 of
# the digit block; the active pane 2 (39x3) its number alone, in red, on
# its middle row.
screen -A -s 80x24 -q 300 -K '\002q' -w '39x19' -- "$VORN_BIN" attach -t dp ||
	fail "no overlay: $(cat "$ERR")"
cp "$OUT" overlay
expect_row overlay 0 "                                   40x23│                                  39x19"
for want in "attr 0,35-39 fg=4" "attr 9,17-21 bg=4" "attr 10,17-17 bg=4" \
	"attr 10,21-21 bg=4" "attr 13,17-21 bg=4" "attr 0,75-79 fg=4" "attr 7,61-61 bg=4" \
	"attr 11,61-61 bg=4" "attr 21,60-60 fg=1"; do
	grep -qx "$want" overlay || fail "overlay lacks: $want"
done
expect_row overlay 21 "$(printf '%40s│%20s' '' 2)"

# Typing 0 runs select-pane for pane 0; a number without a pane closes
# the overlay and changes nothing.
screen -s 80x24 -q 300 -K '\002q' -w '39x19' -K '0' -W '39x19' -- "$VORN_BIN" attach -t dp ||
	fail "choosing: $(cat "$ERR")"
run_cmd display -p -t dp '#{pane_index}'
expect_out "0"
screen -s 80x24 -q 300 -K '\002q' -w '39x19' -K '7' -W '39x19' -- "$VORN_BIN" attach -t dp ||
	fail "no pane 7: $(cat "$ERR")"
run_cmd display -p -t dp '#{pane_index}'
expect_out "0"
# A template of its own, with the pane id for %%.
run_cmd bind-key Q display-panes 'rename-window "p%%"'
screen -s 80x24 -q 300 -K '\002Q' -w '39x19' -K '1' -W '39x19' -- "$VORN_BIN" attach -t dp ||
	fail "template: $(cat "$ERR")"
run_cmd display -p -t dp '#{window_name}'
expect_out "p%1"

# From the command line there is no client to show it on.
run_cmd -s 1 display-panes -d x
expect_err "no current client"
