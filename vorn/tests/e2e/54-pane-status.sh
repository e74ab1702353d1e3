#!/usr/bin/env bash
# pane-border-status top and bottom give every pane its status line: panes
# at the window's edge in the row they give up there, a one-pane window
# too, with plain lines along the window's edge; set on a window after its
# panes exist, and set back to off.
. "$(dirname "$0")/lib.sh"
client_test_setup 'set -g pane-border-format "P#{pane_index}"'

line() { # count
	local s=""
	for _ in $(seq 1 "$1"); do s="$s─"; done
	printf '%s' "$s"
}

run_cmd -f "$CONF" new -d -s one "exec cat"
run_cmd set -w -t one pane-border-status top
drive_client one1 one
expect_row one1 0 "──P0$(line 76)"
run_cmd display -p -t one '#{pane_top} #{pane_height}'
expect_out "1 22"
run_cmd set -w -t one pane-border-status bottom
drive_client one2 one
expect_row one2 22 "──P0$(line 76)"
run_cmd display -p -t one '#{pane_top} #{pane_height}'
expect_out "0 22"
run_cmd set -w -t one pane-border-status off
run_cmd display -p -t one '#{pane_top} #{pane_height}'
expect_out "0 23"

# Three panes: one on the left, two stacked on the right.
run_cmd new -d -s three "exec cat"
run_cmd split-window -h -t three "exec cat"
run_cmd split-window -v -t three "exec cat"
run_cmd set -w -t three pane-border-status top
drive_client three1 three
expect_row three1 0 "──P0$(line 36)┬──P1$(line 35)"
run_cmd lsp -t three -F '#{pane_index} #{pane_top} #{pane_height}'
expect_out "0 1 22
1 1 10
2 12 11"
expect_row three1 11 "$(printf '%40s' '')├──P2$(line 35)"
run_cmd set -w -t three pane-border-status bottom
drive_client three2 three
run_cmd lsp -t three -F '#{pane_index} #{pane_top} #{pane_height}'
expect_out "0 0 22
1 0 11
2 12 10"
expect_row three2 11 "$(printf '%40s' '')├──P1$(line 35)"
expect_row three2 22 "──P0$(line 36)┴──P2$(line 35)"
exit 0
