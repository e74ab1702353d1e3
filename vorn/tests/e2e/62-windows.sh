#!/usr/bin/env bash
# Creating windows from the command line: indexes, names, placing after and
# before a window, selecting an existing window by name, the environment
# and working directory of the new pane, and the errors.
. "$(dirname "$0")/lib.sh"

windows() { # index:name:active for each window of session work
	run_cmd list-windows -t work -F '#{window_index}:#{window_name}:#{window_active}'
}

run_cmd new-session -d -s work -n first 'exec sleep 300'
run_cmd new-window -t work -n second 'exec sleep 300'
run_cmd new-window -d -t work -n third -P 'exec sleep 300'
expect_out "work:2.0"
windows
expect_out "0:first:0
1:second:1
2:third:0"
run_cmd ls -F '#{session_windows}'
expect_out "3"

# An index in use, and replacing it with -k.
run_cmd -s 1 new-window -t work:1 'exec sleep 300'
expect_err "create window failed: index 1 in use"
run_cmd new-window -k -d -t work:1 -n replaced 'exec sleep 300'
windows
expect_out "0:first:0
1:replaced:1
2:third:0"

# After and before a window: the later windows move up by one.
run_cmd new-window -a -t work:0 -n after -P -F '#{window_index}' 'exec sleep 300'
expect_out "1"
run_cmd new-window -b -d -t work:0 -n before 'exec sleep 300'
windows
expect_out "0:before:0
1:first:0
2:after:1
3:replaced:0
4:third:0"

# -S selects the one window with the name instead of making another.
run_cmd new-window -S -t work -n third
windows
expect_out_contains "4:third:1"
run_cmd list-windows -t work -F x
[ "$(wc -l <"$OUT")" -eq 5 ] || fail "new-window -S created a window"
run_cmd new-window -d -t work -n third 'exec sleep 300'
run_cmd -s 1 new-window -S -t work -n third
expect_err "multiple windows named third"

# A target without a colon is a window of the current session before it is
# a session: a window whose name begins with the session's name is found
# first, and its index is in use; "work:" names the session.
run_cmd new-window -d -t work:7 -n workbench 'exec sleep 300'
run_cmd -s 1 new-window -d -t work 'exec sleep 300'
expect_err "create window failed: index 7 in use"
run_cmd new-window -d -t work: -P -F '#{window_index}' 'exec sleep 300'
expect_out "6"
run_cmd kill-window -t work:7
run_cmd kill-window -t work:6

# The pane program gets -e entries and runs in -c.
mkdir -p "$TEST_DIR/there"
run_cmd new-window -t work:9 -e GREETING=hello -c "$TEST_DIR/there" \
	"echo \"\$GREETING \$PWD\" >'$TEST_DIR/seen'; exec sleep 300"
wait_for "the new window's program" test -s "$TEST_DIR/seen"
expect_file "$TEST_DIR/seen" "hello $TEST_DIR/there"

# A window without a name given follows the program in the foreground once
# the pane shows output: here the shell hands over to awk, which prints (the
# name first comes from the command, which does not mention awk).
cat >"$TEST_DIR/handover.sh" <<'SCRIPT'
sleep 0.3
exec awk 'BEGIN { print "ready"; system("sleep 300") }'
SCRIPT
run_cmd new-window -d -t work:20 "exec sh '$TEST_DIR/handover.sh'"
wait_for "the window to be named after awk" sh -c \
	"'$VORN_BIN' list-windows -t work -F '#{window_index}:#{window_name}' | grep -qx 20:awk"

# The name follows automatic-rename-format, expanded for the active pane.
run_cmd set-option -gw automatic-rename-format 'job-#{pane_current_command}-#{window_index}'
run_cmd new-window -d -t work:21 "exec sh '$TEST_DIR/handover.sh'"
wait_for "the window to be named by the format" sh -c \
	"'$VORN_BIN' list-windows -t work -F '#{window_index}:#{window_name}' | grep -qx 21:job-awk-21"

run_cmd kill-server
wait_for "the server to exit" no_server
exit 0
