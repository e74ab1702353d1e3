#!/usr/bin/env bash
# The paste buffer chooser in an attached client (prefix = and
# choose-buffer), read back through ptydrive: the lines of the real
# buffers and their sort orders, the preview, searching and filtering, the
# flags, pasting the chosen and the tagged buffers into a program, deleting,
# the item menu, and editing a buffer in an editor program in a popup.
. "$(dirname "$0")/lib.sh"
client_test_setup

T='[0-9][0-9]:[0-9][0-9]' # the buffer's creation time, as the line shows it

# The pane's program takes every byte typed or pasted, unchanged, into a file.
run_cmd -f "$CONF" new-session -d -s bm -x 80 -y 24 \
	"stty raw -echo; exec cat >'$TEST_DIR/pasted'"
# alpha is the oldest and the smallest, beta the largest, gamma the newest.
run_cmd set-buffer -b alpha abc
run_cmd set-buffer -b beta "$(printf 'first\tline\n\nthird')"
run_cmd set-buffer -b gamma 0123456789

line() { printf '─%.0s' $(seq 1 "$1"); }

# prefix =: newest first with the default keys and line format; the
# current buffer's lines in the preview, the tab escaped, the empty line
# kept.
drive_client open bm -K "${P}=" -w '(2)'
expect_rows open "(0) gamma: $T: 0123456789" "(1) beta: $T: first\\\\tline\\\\n\\\\nthird" \
	"(2) alpha: $T: abc"
grep -q '^attr 0,0-.* bg=3' "$TEST_DIR/open" || fail "open: line 0 is not current"
expect_row open 11 "┌ gamma (sort: time) $(line 58)┐"
expect_row open 12 "│ 0123456789                                                                   │"
drive_client preview bm -K 'j' -w 'beta (sort'
expect_row preview 12 "│ first\\tline                                                                  │"
expect_row preview 13 "│                                                                              │"
expect_row preview 14 "│ third                                                                        │"

# O: by name, then by size (largest first); r reverses; back to time.
drive_client byname bm -K 'O' -w 'sort: name'
expect_rows byname "(0) alpha: .*" "(1) beta: .*" "(2) gamma: .*"
drive_client bysize bm -K 'O' -w 'sort: size' -q 200 -K 'r' -w 'size, reversed'
expect_rows bysize "(0) alpha: .*" "(1) gamma: .*" "(2) beta: .*"
drive_client bytime bm -K 'r' -W 'reversed' -q 200 -K 'O' -w 'sort: time'
expect_rows bytime "(0) gamma: .*" "(1) beta: .*" "(2) alpha: .*"

# Searching looks in the data as well as the names.
drive_client search bm -K 'g' -q 200 -K '/' -w '(search)' -K 'ird\r' -w 'beta (sort'
grep -q '^attr 1,0-.* bg=3' "$TEST_DIR/search" || fail "search: line 1 is not current"

# Enter pastes the current buffer into the pane and ends the mode.
drive_client paste bm -K 'k' -w 'gamma (sort' -K '\r' -W '(sort:'
run_cmd display -p -t bm '#{pane_in_mode}'
expect_out "0"
wait_for "the paste" grep -qx 0123456789 "$TEST_DIR/pasted"

# P pastes the tagged buffers in line order; t marks a line with "*" and
# moves down.
drive_client tagged bm -K "${P}=" -w '(2)' -K 't' -q 200 -K 'G' -q 200 -K 't' -w 'alpha*' \
	-q 200 -K 'P' -W '(sort:'
wait_for "the tagged paste" grep -qx 01234567890123456789abc "$TEST_DIR/pasted"

# -F, -K and a template: only line 1 has a key, which chooses it at once.
run_cmd choose-buffer -t bm -F '#{buffer_size} bytes' -K '#{?#{==:#{line},1},z,}' \
	"set-buffer -b '%%' -n chosen"
drive_client flags bm -w '(z)'
expect_rows flags "    gamma: 10 bytes" "(z) beta: 17 bytes" "    alpha: 3 bytes"
drive_client choose bm -K 'z' -W '(z)'
run_cmd list-buffers -F '#{buffer_name}'
expect_out "gamma
chosen
alpha"

# -f filters, -O and -r sort, -N hides the preview, -Z zooms the pane (and
# the zoom goes with the mode).
run_cmd split-window -d -t bm 'exec cat'
run_cmd choose-buffer -t bm.0 -Z -N -r -O size -f '#{!=:#{buffer_name},alpha}'
run_cmd display -p -t bm '#{window_zoomed_flag}'
expect_out "1"
drive_client filtered bm -w '(1)'
expect_rows filtered "(0) gamma: .*" "(1) chosen: .*" ""
grep -q '┌' "$TEST_DIR/filtered" && fail "filtered: a preview is shown"
drive_client quit bm -K 'q' -W '(1)'
run_cmd display -p -t bm '#{window_zoomed_flag} #{pane_in_mode}'
expect_out "0 0"
run_cmd kill-pane -t bm.1

# d deletes the current buffer, D the tagged ones; the last one deleted
# ends the mode.
drive_client delete bm -K "${P}=" -w '(2)' -K 'j' -q 200 -K 'd' -W 'chosen'
expect_rows delete "(0) gamma: .*" "(1) alpha: .*"
run_cmd list-buffers -F '#{buffer_name}'
expect_out "gamma
alpha"
# delta, made while the mode is open, is listed when the client attaches.
run_cmd set-buffer -b delta four
# t tags and moves down.
drive_client deltagged bm -w 'delta' -K 'g' -q 200 -K 'j' -q 200 -K 't' -q 200 -K 't' \
	-q 200 -K 'D' -W 'alpha' -w '(0)'
expect_rows deltagged "(0) delta: .*" ""
run_cmd list-buffers -F '#{buffer_name}'
expect_out "delta"
drive_client deletelast bm -K 'd' -W '(0)'
run_cmd list-buffers
expect_out ""
run_cmd display -p -t bm '#{pane_in_mode}'
expect_out "0"

# Without buffers choose-buffer does nothing.
run_cmd choose-buffer -t bm
run_cmd display -p -t bm '#{pane_in_mode}'
expect_out "0"

# The item menu (right button) deletes the buffer under the pointer.
run_cmd set -g mouse on
run_cmd set-buffer -b one 1
run_cmd set-buffer -b two 2
drive_client menu bm -K "${P}=" -w '(1)' -K '\e[<2;10;2M' -w 'Delete Tagged' -K 'd' -W 'one:'
run_cmd list-buffers -F '#{buffer_name}'
expect_out "two"
run_cmd set -g mouse off

# A buffer set while the mode is open is listed once the status line is
# redrawn.
drive_client late bm -K "${P}=" -w '(0)' -K "${P}:" -q 300 -K 'set-buffer -b late x\r' -w 'late:'

# e: the editor program runs in a popup; the line typed there replaces the
# buffer. The newline it writes is dropped for a buffer that had none and
# kept for one that had; an editor that fails leaves the buffer alone.
cat >"$TEST_DIR/editor" <<'EOF'
#!/bin/sh
# Shows the old text and saves the line typed as the whole file.
echo "$1" >>"$(dirname "$0")/edited"
printf 'editing %s: ' "$1"
cat "$1"
echo
IFS= read -r line || exit 1
[ "$line" = fail ] && exit 1
printf '%s\n' "$line" >"$1"
EOF
chmod +x "$TEST_DIR/editor"
run_cmd set -s editor "$TEST_DIR/editor"
run_cmd delete-buffer -b two
drive_client edit bm -K 'e' -w 'editing' -q 200 -K 'brand new\r' -W 'editing' -w 'brand new'
run_cmd save-buffer -b late "$TEST_DIR/saved"
[ "$(od -An -c "$TEST_DIR/saved" | tr -d ' \n')" = "brandnew" ] || fail "edit: $(od -c "$TEST_DIR/saved")"
run_cmd set-buffer -b late "$(printf 'two\nlines')
"
drive_client edit2 bm -K 'e' -w 'editing' -q 200 -K 'one line\r' -W 'editing' -w 'one line'
run_cmd save-buffer -b late "$TEST_DIR/saved"
[ "$(od -An -c "$TEST_DIR/saved" | tr -d ' ')" = "oneline\n" ] || fail "edit2: $(od -c "$TEST_DIR/saved")"
drive_client edit3 bm -K 'e' -w 'editing' -q 200 -K 'fail\r' -W 'editing'
run_cmd save-buffer -b late "$TEST_DIR/saved"
[ "$(od -An -c "$TEST_DIR/saved" | tr -d ' ')" = "oneline\n" ] || fail "edit3: $(od -c "$TEST_DIR/saved")"
# The files given to the editor were made for it and are gone.
[ "$(grep -c '^/tmp/vorn\.' "$TEST_DIR/edited")" = 3 ] || fail "edit: $(cat "$TEST_DIR/edited")"
while read -r tmp; do
	[ ! -e "$tmp" ] || fail "edit: $tmp was left behind"
done <"$TEST_DIR/edited"
