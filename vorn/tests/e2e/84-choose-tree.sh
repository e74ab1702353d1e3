#!/usr/bin/env bash
# The session, window and pane chooser in an attached client (prefix s and
# w, choose-tree, find-window), read back through ptydrive: the lines and
# their keys, moving with wrap, expanding, tagging, searching, filtering,
# sorting, the previews, choosing, commands and kills on tagged items.
. "$(dirname "$0")/lib.sh"
client_test_setup


# zulu is made first (the lower id), alpha second; window two of zulu has
# two panes.
run_cmd -f "$CONF" new-session -d -s zulu -x 80 -y 24 -n one 'exec cat'
run_cmd new-window -d -t zulu:1 -n two 'exec cat'
run_cmd split-window -d -t zulu:1 'exec cat'
run_cmd new-session -d -s alpha -x 80 -y 24 -n three 'exec cat'

# prefix s: sessions collapsed in id order, the client's session current
# (mode-style), the keys 0 and 1, the session's windows previewed.
drive_client sessions zulu -K "${P}s" -w '(1)'
expect_row sessions 0 "(0) + zulu: 2 windows (attached)"
expect_row sessions 1 "(1) + alpha: 1 windows"
grep -q '^attr 0,0-.* bg=3' "$TEST_DIR/sessions" || fail "sessions: line 0 is not current"
expect_row sessions 11 "┌ zulu (sort: index) $(printf '─%.0s' $(seq 1 58))┐"
grep -q '│ 0:one │.*│ 1:two │' "$TEST_DIR/sessions" || fail "sessions: no window boxes"

# Up from the first line wraps to the last, Down from the last to the
# first; Enter on alpha switches the client to it and ends the mode.
drive_client wrap zulu -K 'k' -q 200 -K 'j' -q 200 -K 'k' -w '(1)'
grep -q '^attr 1,0-.* bg=3' "$TEST_DIR/wrap" || fail "wrap: line 1 is not current"
drive_client choose zulu -K '\r' -W '(1)' -w '[alpha]'

# prefix w: windows collapsed, the client's window current; the key of a
# line chooses it at once.
drive_client windows alpha -K "${P}w" -w '(4)'
expect_row windows 0 "(0) - zulu: 2 windows"
expect_row windows 1 "(1) ├─>   0: one*"
expect_row windows 2 "(2) └─> + 1: two"
expect_row windows 3 "(3) - alpha: 1 windows (attached)"
expect_row windows 4 "(4) └─> 0: three*"
grep -q '^attr 4,0-.* bg=3' "$TEST_DIR/windows" || fail "windows: line 4 is not current"
drive_client key alpha -K '2' -W '(4)' -w '[zulu]'
grep -q '^\[zulu\] 0:one- 1:two\*' "$TEST_DIR/key" || fail "key: $(grep zulu "$TEST_DIR/key")"

# Tagging: t marks the line with "*" and moves down; tagging a session
# after one of its windows untags the window; T untags everything. Two
# tagged windows killed with X and y go, and only they (the mode goes with
# its own pane).
run_cmd new-session -d -s victim -x 80 -y 24 -n a 'exec cat'
run_cmd new-window -d -t victim:1 -n b 'exec cat'
run_cmd new-window -d -t victim:2 -n c 'exec cat'
run_cmd choose-tree -w -t victim
drive_client tags victim -w '(8)' -K 't' -q 200 -K 'k' -q 200 -K 'k' -q 200 -K 't' -w 'victim*'
expect_row tags 5 "(5) - victim*: 3 windows (attached)"
expect_row tags 6 "(6) ├─> 0: a*"
drive_client tagnone victim -K 'T' -W 'victim*' -q 200 -K 't' -q 200 -K 'j' -q 200 -K 't' -w '2*:'
expect_row tagnone 6 "(6) ├─> 0*: a*"
expect_row tagnone 7 "(7) ├─> 1: b"
expect_row tagnone 8 "(8) └─> 2*: c"
drive_client kill victim -K 'X' -w 'Kill 2 tagged?' -K 'y' -W '(8)'
run_cmd list-windows -t victim -F '#{window_index}:#{window_name}'
expect_out "1:b"

# Sorting by name puts alpha first, r reverses; the preview title says so.
run_cmd kill-session -t victim
run_cmd choose-tree -Zs -t zulu
drive_client sort zulu -w '(1)' -K 'O' -w 'sort: name' -q 200 -K 'r' -w 'reversed'
expect_row sort 0 "(0) + zulu: 2 windows (attached)"
expect_row sort 1 "(1) + alpha: 1 windows"
expect_row sort 11 "┌ zulu (sort: name, reversed) $(printf '─%.0s' $(seq 1 49))┐"
drive_client unsort zulu -K 'r' -W 'reversed' -q 200 -K 'O' -q 200 -K 'O' -w 'sort: index'

# A filter keeps the panes for which it is true (and their windows and
# sessions); one that matches nothing shows everything with "no matches".
drive_client filter zulu -K 'f' -w '(filter)' -K '#{==:#{window_name},two}\r' -w 'filter: active' \
	-q 200 -K '\e+' -w '(1)' -q 200 -K 'j' -q 200 -K 'l' -w '(3)'
expect_row filter 0 "(0) - zulu: 2 windows (attached)"
expect_row filter 1 "(1) └─> - 1: two*Z"
expect_row filter 2 "(2)     ├─> 0: cat*"
expect_row filter 3 "(3)     └─> 1: cat"
expect_row filter 4 ""
drive_client nomatch zulu -K 'f' -w '(filter)' -K '\x15#{==:a,b}\r' -w 'no matches'
grep -q '^(5) - alpha' "$TEST_DIR/nomatch" || fail "nomatch: alpha is not listed"
grep -q '(filter: no matches)' "$TEST_DIR/nomatch" || fail "nomatch: $(grep filter "$TEST_DIR/nomatch")"
drive_client nofilter zulu -K 'f' -w '(filter)' -K '\x15\r' -W 'filter:'

# Searching finds a window by name in a collapsed session and expands it.
drive_client search zulu -K '\e-' -w '(1) + alpha' -K '/' -w '(search)' -K 'three\r' -w '┌ 0 (sort'
expect_row search 1 "(1) - alpha: 1 windows"
expect_row search 2 "(2) └─> 0: three*"
grep -q '^attr 2,0-.* bg=3' "$TEST_DIR/search" || fail "search: line 2 is not current"

# A session of twelve windows in an 80-column preview: three boxes of 24
# columns around the current window, arrows on the sides with more; < and
# > scroll the boxes.
run_cmd new-session -d -s many -x 80 -y 24 -n w0 'exec cat'
for i in $(seq 1 11); do run_cmd new-window -d -t "many:$i" -n "w$i" 'exec cat'; done
run_cmd select-window -t many:5
run_cmd choose-tree -Zs -t many
drive_client boxes many -w '5:w5'
grep -q '^│ < │ .* 4:w4 .* 5:w5 .* 6:w6 .* │ > │$' "$TEST_DIR/boxes" ||
	fail "boxes: $(grep 'w5' "$TEST_DIR/boxes")"
drive_client scrolled many -K '>' -w '7:w7' -q 200 -K '>' -q 200 -K '>' -q 200 -K '>' -q 200 -K '>' -w '11:w11'
grep -q '^│ < │ .* 9:w9 .* 10:w10 .* 11:w11 .*│$' "$TEST_DIR/scrolled" ||
	fail "scrolled: $(grep 'w11' "$TEST_DIR/scrolled")"

# The command prompt runs a template for each tagged item with its target;
# x asks before killing and n keeps the window.
drive_client prompt many -K '\e+' -w '(M-c)' -q 200 -K 'j' -q 200 -K 't' -q 200 -K 't' -q 200 \
	-K ':' -w '(2 tagged)' -K "rename-window -t '%%' renamed\r" -w 'renamed'
run_cmd list-windows -t many -F '#{window_name}'
[ "$(head -3 "$OUT" | tr '\n' ' ')" = "renamed renamed w2 " ] || fail "prompt: $(tr '\n' ' ' <"$OUT")"
drive_client keep many -K 'T' -q 200 -K 'x' -w 'Kill window 2?' -K 'n' -W 'Kill window'
run_cmd list-windows -t many -F '#{window_name}'
[ "$(wc -l <"$OUT")" = 12 ] || fail "keep: windows left: $(tr '\n' ' ' <"$OUT")"

# find-window: the tree of the panes whose window name matches.
run_cmd kill-session -t many
run_cmd copy-mode -q -t zulu
run_cmd find-window -Z -N -t zulu two
drive_client find zulu -w 'filter: active'
expect_row find 0 "(0) - zulu: 2 windows (attached)"
expect_row find 1 "(1) └─> - 1: two*Z"
grep -q '^(4) + alpha' "$TEST_DIR/find" && fail "find: alpha is listed"

# The mouse: a double click on a line chooses it; the right button opens
# the item's menu, whose Tag entry tags the line under the pointer.
run_cmd set -g mouse on
drive_client menu zulu -K '\e[<2;10;3M' -w 'Tag All' -K 't' -w '0*:'
expect_row menu 2 "(2)     ├─> 0*: cat*"
drive_client double zulu -K '\e[<0;10;1M\e[<0;10;1m' -q 100 -K '\e[<0;10;1M\e[<0;10;1m' -W 'filter:'

# Panes are listed by their index in the window, whatever their ids: a pane
# split off the first comes between it and the older second, and
# rotate-window moves them all on.
run_cmd new-session -d -s rot -x 80 -y 24 -n r 'exec cat'
run_cmd split-window -d -t rot:0.0 'exec cat'
run_cmd split-window -d -t rot:0.0 'exec cat'
run_cmd rotate-window -t rot:0
run_cmd list-panes -t rot:0 -F '#{pane_index}: #{pane_id}'
cp "$OUT" "$TEST_DIR/rot-panes"
run_cmd choose-tree -Z -t rot -f '#{==:#{session_name},rot}' -F '#{pane_id}'
drive_client rotated rot -w '(4)'
grep -o '─> [0-9]: %[0-9]*' "$TEST_DIR/rotated" | sed 's/^─> //' >"$TEST_DIR/rot-tree"
cmp -s "$TEST_DIR/rot-panes" "$TEST_DIR/rot-tree" ||
	fail "rotated: listed $(tr '\n' ' ' <"$TEST_DIR/rot-tree"), panes $(tr '\n' ' ' <"$TEST_DIR/rot-panes")"
