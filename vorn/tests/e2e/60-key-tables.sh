#!/usr/bin/env bash
# switch-client -T puts an attached client in a key table (prefix, root,
# copy-mode or a user table), from a binding and from the command line, and
# the client's next key is looked up there.
. "$(dirname "$0")/lib.sh"
client_test_setup 'bind M switch-client -T mine' 'bind -T mine z new-window -n fromz' \
	'bind -n F5 switch-client -T prefix' 'bind Y switch-client -T copy-mode' \
	'bind -T mine F6 switch-client -T root' 'bind -n F7 new-window -n fromroot'

run_cmd -f "$CONF" new -d -s kt "seq 30; exec cat"
wait_for "seq's output" sh -c "'$VORN_BIN' capture-pane -p -t kt | grep -qx 30"
attach kt 13
wait_attached_raw kt
tty=$client_tty

table_is() {
	wait_for "key table $1" sh -c "[ \"\$('$VORN_BIN' lsc -F '#{client_key_table}')\" = '$1' ]"
}
windows_are() {
	wait_for "$1 windows" sh -c "[ \"\$('$VORN_BIN' display -p -t kt '#{session_windows}')\" = '$1' ]"
}
cursor_y_is() {
	wait_for "copy cursor at row $1" \
		sh -c "[ \"\$('$VORN_BIN' display -p -t kt:0 '#{copy_cursor_y}')\" = '$1' ]"
}
pane0_shows() {
	wait_for "'$1' in the first pane" sh -c "'$VORN_BIN' capture-pane -p -t kt:0 | grep -qx '$1'"
}

# A user table, from a binding and from the command line.
type_keys 1 "${P}M"
table_is mine
type_keys 2 z
windows_are 2
table_is root
run_cmd switch-client -c "$tty" -T mine
table_is mine
type_keys 3 z
windows_are 3
run_cmd lsw -t kt -F '#{window_name}'
[ "$(grep -cx fromz "$OUT")" = 2 ] || fail "windows: $(cat "$OUT")"

# The prefix table, from a root binding (F5) and from the command line.
type_keys 4 '\033[15~'
table_is prefix
type_keys 5 c
windows_are 4
run_cmd switch-client -c "$tty" -T prefix
type_keys 6 c
windows_are 5

# The copy-mode (emacs) table while the pane's mode uses vi keys: C-p moves
# the cursor up.
run_cmd select-window -t kt:0
run_cmd set -w -t kt:0 mode-keys vi
run_cmd copy-mode -t kt:0
cursor_y_is 22
type_keys 7 "${P}Y"
table_is copy-mode
type_keys 8 '\020'
cursor_y_is 21
run_cmd switch-client -c "$tty" -T copy-mode
type_keys 9 '\020'
cursor_y_is 20
run_cmd send -X -t kt:0 cancel

# The root table: after the prefix from the command line, q goes to the
# pane instead of showing the pane numbers.
type_keys 10 "$P"
table_is prefix
run_cmd switch-client -c "$tty" -T root
table_is root
type_keys 11 q
pane0_shows q
# From a binding, with another default table: F7 is looked up in the root
# table, where it is bound, instead of the user table, where it is not.
run_cmd set -t kt key-table mine
run_cmd switch-client -c "$tty" -T mine
type_keys 12 '\033[17~'
table_is root
type_keys 13 '\033[18~'
windows_are 6
run_cmd display -p -t kt '#{window_name}'
expect_out fromroot

# A table that does not exist.
run_cmd -s 1 switch-client -c "$tty" -T nosuch
expect_err "table nosuch doesn't exist"
run_cmd detach-client -s kt
wait $drv || true
exit 0
