#!/usr/bin/env bash
# Layouts from the command line: splitting panes, resizing them, zooming,
# preset layouts and layout texts, killing panes; the pane geometry is read
# back through formats.
. "$(dirname "$0")/lib.sh"

panes() { # the panes of session work: "WxH@X/Y" each
	run_cmd ls -F '#{P:#{pane_width}x#{pane_height}@#{pane_left}/#{pane_top} }' \
		-f '#{==:#{session_name},work}'
}

run_cmd new-session -d -s work -x 81 -y 24 'exec sleep 300'
run_cmd split-window -h -t work -P -F '#{pane_index} #{pane_width}' 'exec sleep 300'
expect_out "1 40"
panes
expect_out "40x24@0/0 40x24@41/0 "
run_cmd split-window -t work -l 5 'exec sleep 300'
panes
expect_out "40x24@0/0 40x18@41/0 40x5@41/19 "
run_cmd -s 1 split-window -t work -l x 'exec sleep 300'
expect_err "lines invalid"
# Sizes that leave no line for the pane split (or give the new one none)
# are errors, and nothing changes.
while IFS='|' read -r flags err; do
	run_cmd -s 1 split-window -t work:0.1 $flags 'exec sleep 300'
	expect_err "$err"
	panes
	expect_out "40x24@0/0 40x18@41/0 40x5@41/19 "
done <<'CASES'
-l 0|lines too small
-l 17|lines too large
-l 500|lines too large
-l 200%|percentage too large
-l 0%|percentage too small
-l 100%|percentage too large
-p 0|create pane failed: -p too small
-p 150|create pane failed: -p too large
CASES

# Zoom and back.
run_cmd resize-pane -Z -t work
run_cmd ls -F '#{window_zoomed_flag} #{pane_width}x#{pane_height}' -f '#{==:#{session_name},work}'
expect_out "1 81x24"
run_cmd resize-pane -Z -t work
panes
expect_out "40x24@0/0 40x18@41/0 40x5@41/19 "

# Resizing panes: the border moves, neighbours give or take room.
run_cmd resize-pane -t work:0.0 -R 10
panes
expect_out "50x24@0/0 30x18@51/0 30x5@51/19 "
run_cmd resize-pane -t work:0.2 -y 10
panes
expect_out "50x24@0/0 30x13@51/0 30x10@51/14 "
run_cmd -s 1 resize-pane -t work 0
expect_err "adjustment too small"

# Presets, cycling, and layout texts both ways.
run_cmd select-layout -t work even-horizontal
panes
expect_out "26x24@0/0 26x24@27/0 27x24@54/0 "
run_cmd select-layout -t work even-v
panes
expect_out "81x7@0/0 81x7@0/8 81x8@0/16 "
run_cmd ls -F '#{window_layout}' -f '#{==:#{session_name},work}'
saved=$(cat "$OUT")
run_cmd next-layout -t work
panes
expect_out "81x18@0/0 40x5@0/19 40x5@41/19 "
run_cmd select-layout -t work "$saved"
panes
expect_out "81x7@0/0 81x7@0/8 81x8@0/16 "
run_cmd -s 1 select-layout -t work main
expect_err "invalid layout: main"
run_cmd -s 1 select-layout -t work "${saved%%,*},10x10,0,0,0"
expect_err "invalid layout: ${saved%%,*},10x10,0,0,0"

# Killing panes gives their room back.
run_cmd kill-pane -t work:0.1
panes
expect_out "81x15@0/0 81x8@0/16 "
run_cmd kill-pane -a -t work:0.0
panes
expect_out "81x24@0/0 "

# Listings and resizing the window by hand.
run_cmd split-window -h -t work 'exec sleep 300'
run_cmd list-panes -t work
grep -qE '^0: \[40x24\] \[history 0/2000, [0-9]+ bytes\] %[0-9]+$' "$OUT" || fail "list-panes: $(cat "$OUT")"
grep -qE '^1: \[40x24\] \[history 0/2000, [0-9]+ bytes\] %[0-9]+ \(active\)$' "$OUT" ||
	fail "list-panes: $(cat "$OUT")"
run_cmd list-windows -t work
# (The automatic name follows the new pane's program only once its shell has
# run it, so any name is accepted.)
grep -qE '^0: [^ ]+\* \(2 panes\) \[81x24\] \[layout [0-9a-f]{4},81x24,0,0\{40x24,0,0,[0-9]+,40x24,41,0,[0-9]+\}\] @[0-9]+ \(active\)$' \
	"$OUT" || fail "list-windows: $(cat "$OUT")"
run_cmd resize-window -t work -x 101 -y 30
run_cmd list-panes -t work -F '#{pane_width}x#{pane_height} #{line}' -f '#{pane_active}'
expect_out "50x30 1"
run_cmd resize-window -t work -L 21
run_cmd list-windows -a -F '#{session_name} #{window_width}x#{window_height}' -f '#{==:#{session_name},work}'
expect_out "work 80x30"
# With no client attached, -A falls back to the session's default size.
run_cmd resize-window -t work -A
run_cmd list-windows -t work -F '#{window_width}x#{window_height}'
expect_out "81x24"
run_cmd -s 1 resize-window -t work -x 0
expect_err "width too small"

# No room: a two-column pane cannot be split side by side.
run_cmd new-session -d -s tiny -x 2 -y 10 'exec sleep 300'
run_cmd -s 1 split-window -h -t tiny 'exec sleep 300'
expect_err "no space for new pane"
run_cmd kill-server
wait_for "the server to exit" no_server
exit 0
