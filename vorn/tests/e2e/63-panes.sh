#!/usr/bin/env bash
# Choosing and moving panes from the command line: select-pane (directions,
# last, marks, input off and on, titles, styles), last-pane, swap-pane,
# rotate-window, break-pane, join-pane and move-pane; each read back through
# list-panes and list-windows formats, errors with their messages.
. "$(dirname "$0")/lib.sh"

panes() { # the panes of a window: "id:WxH@X/Y" each, * for the active one
	run_cmd lsp -t "${1:-work}" -F '#{pane_id}:#{pane_width}x#{pane_height}@#{pane_left}/#{pane_top}#{?pane_active,*,}'
}
windows() { # the windows of session work: "index:name:panes"
	run_cmd lsw -t "${1:-work}" -F '#{window_index}:#{window_name}:#{window_panes}#{?window_active,*,}'
}

run_cmd new-session -d -s work -x 81 -y 24 -n one 'exec sleep 300'
run_cmd split-window -h -t work 'exec sleep 300'
run_cmd split-window -t work 'exec sleep 300'
panes
expect_out "%0:40x24@0/0
%1:40x12@41/0
%2:40x11@41/13*"

# Directions: up from the lower right pane, left, and right again chooses
# the more recently active of the two right panes.
run_cmd select-pane -t work -U
panes
expect_out_contains "%1:40x12@41/0*"
run_cmd select-pane -t work -L
run_cmd display -p -t work '#{pane_id}'
expect_out "%0"
run_cmd select-pane -t work -R
run_cmd display -p -t work '#{pane_id}'
expect_out "%1"
# Left of the left edge wraps to the right edge.
run_cmd select-pane -t work:0.0
run_cmd select-pane -t work -L
run_cmd display -p -t work '#{pane_id}'
expect_out "%1"

# Last pane, both commands.
run_cmd select-pane -t work:0.2
run_cmd last-pane -t work
run_cmd display -p -t work '#{pane_id}'
expect_out "%1"
run_cmd select-pane -l -t work
run_cmd display -p -t work '#{pane_id}'
expect_out "%2"

# Marks: set, toggled off by marking again, cleared with -M; {marked}.
run_cmd select-pane -m -t work:0.0
run_cmd display -p -t '{marked}' '#{pane_id} #{pane_marked}'
expect_out "%0 1"
run_cmd select-pane -m -t work:0.0
run_cmd display -p -t work:0.0 '#{pane_marked}#{pane_marked_set}'
expect_out "00"
run_cmd select-pane -m -t work:0.1
run_cmd select-pane -M
run_cmd display -p -t work:0.1 '#{pane_marked}'
expect_out "0"

# Input off and on, title, style.
run_cmd select-pane -d -t work:0.1
run_cmd display -p -t work:0.1 '#{pane_input_off}'
expect_out "1"
run_cmd select-pane -e -t work:0.1
run_cmd display -p -t work:0.1 '#{pane_input_off}'
expect_out "0"
run_cmd select-pane -t work:0.1 -T 'title #{pane_index}'
run_cmd display -p -t work:0.1 '#{pane_title}'
expect_out "title 1"
run_cmd select-pane -t work:0.1 -P 'bg=red'
run_cmd select-pane -t work:0.1 -g
expect_out "bg=red"
run_cmd -s 1 select-pane -t work:0.1 -P 'bg=nosuch'
expect_err_contains "nosuch"

# Errors of a missing target leave the server running.
run_cmd -s 1 select-pane -t work:0.7
expect_err "can't find pane: 7"
run_cmd -s 1 last-pane -t nosuch
expect_err "can't find window: nosuch"

# swap-pane: -D with the next pane, across positions and sizes.
run_cmd select-pane -t work:0.0
run_cmd swap-pane -t work:0.0 -D
panes
expect_out "%1:40x24@0/0
%0:40x12@41/0*
%2:40x11@41/13"
run_cmd display -p -t work '#{pane_id}'
expect_out "%0"
run_cmd swap-pane -s work:0.0 -t work:0.1
panes
expect_out "%0:40x24@0/0*
%1:40x12@41/0
%2:40x11@41/13"

# rotate-window: the panes move one place along, focus stays in place.
run_cmd rotate-window -t work
panes
expect_out "%1:40x24@0/0*
%2:40x12@41/0
%0:40x11@41/13"
run_cmd rotate-window -D -t work
panes
expect_out "%0:40x24@0/0*
%1:40x12@41/0
%2:40x11@41/13"

# break-pane: a pane to its own window, -n names it, -P prints it.
run_cmd break-pane -s work:0.2 -n broken -P -F '#{window_index} #{pane_id}'
expect_out "1 %2"
windows
expect_out "0:one:2
1:broken:1*"
run_cmd -s 1 break-pane -s work:0.1 -t work:1
expect_err "index in use: 1"
# join-pane: back into window 0, side by side, with a size.
run_cmd join-pane -h -l 10 -s work:1 -t work:0.1
windows
expect_out "0:one:3*"
panes
expect_out "%0:40x24@0/0
%1:29x24@41/0
%2:10x24@71/0*"
run_cmd -s 1 join-pane -s work:0.0 -t work:0.0
expect_err "source and target panes must be different"
run_cmd -s 1 join-pane -s work:0.0 -t work:0.1 -l 200%x
expect_err "size invalid"
# move-pane -b puts the pane before (above) its target; with -d the pane
# that moved is not made active.
run_cmd move-pane -d -b -s work:0.2 -t work:0.0
panes
expect_out "%2:40x12@0/0
%0:40x11@0/13*
%1:40x24@41/0"

# resize-pane -T: the rows below the cursor go and history comes back above.
run_cmd new-session -d -s hist -x 20 -y 10 'seq 1 40; printf "\033[3;1H"; exec sleep 300'
wait_for "the numbers" sh -c '"$VORN_BIN" capture-pane -p -t hist | grep -qx 40'
run_cmd resize-pane -T -t hist
run_cmd capture-pane -p -t hist
expect_out "$(seq 25 34)"
run_cmd display -p -t hist '#{history_size} #{cursor_y}'
expect_out "24 9"

# Resizing beyond the window: a pane stops at what its neighbours leave, a
# window at the largest size; percentages of the window.
run_cmd new-session -d -s big -x 80 -y 24 'exec sleep 300'
run_cmd split-window -h -t big 'exec sleep 300'
run_cmd resize-pane -t big:0.0 -x 500
run_cmd lsp -t big -F '#{pane_width}'
expect_out "78
1"
run_cmd resize-pane -t big:0.1 -x 50%
run_cmd lsp -t big -F '#{pane_width}'
expect_out "39
40"
run_cmd -s 1 resize-pane -t big -x 50x
expect_err "width invalid"
run_cmd -s 1 resize-window -t big -x 20000
expect_err "width too large"
run_cmd display -p -t big '#{window_width}'
expect_out "80"

# swap-pane across windows, the source taken from the marked pane: each
# pane takes the other's place and size, and becomes its new window's
# active pane.
run_cmd new-window -d -t big:1 'exec sleep 300'
run_cmd display -p -t big:1 '#{pane_id}'
lone=$(cat "$OUT")
run_cmd display -p -t big:0.0 '#{pane_id}'
left=$(cat "$OUT")
run_cmd display -p -t big:0.1 '#{pane_id}'
right=$(cat "$OUT")
run_cmd select-pane -m -t big:1
run_cmd swap-pane -t big:0.0
run_cmd lsp -t big:0 -F '#{pane_id} #{pane_width} #{pane_active}'
expect_out "$lone 39 1
$right 40 0"
run_cmd display -p -t big:1 '#{pane_id} #{pane_width} #{pane_active}'
expect_out "$left 80 1"
