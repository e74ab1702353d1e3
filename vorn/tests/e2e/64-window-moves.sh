#!/usr/bin/env bash
# Linking, moving, swapping, renaming, killing and respawning windows and
# panes from the command line, read back through list-windows and
# list-panes formats; the errors with their messages.
. "$(dirname "$0")/lib.sh"

windows() { # "index:name*" for each window of a session, * for the current one
	run_cmd lsw -t "${1:-work}" -F '#{window_index}:#{window_name}#{?window_active,*,}'
}

run_cmd new-session -d -s work -n a 'exec sleep 300'
run_cmd new-window -d -t work -n b 'exec sleep 300'
run_cmd new-window -d -t work -n c 'exec sleep 300'
run_cmd new-session -d -s other -n x 'exec sleep 300'

# move-window: to a free index (selecting it unless -d); onto an index in
# use only with -k.
run_cmd move-window -d -s work:1 -t work:5
windows
expect_out "0:a*
2:c
5:b"
run_cmd -s 1 move-window -s work:2 -t work:5
expect_err "index in use: 5"
windows
expect_out "0:a*
2:c
5:b"
run_cmd move-window -s work:0 -t work:6
windows
expect_out "2:c
5:b
6:a*"
run_cmd move-window -k -s work:6 -t work:0
windows
expect_out "0:a*
2:c
5:b"
# -r renumbers from base-index.
run_cmd move-window -r -t work
windows
expect_out "0:a*
1:c
2:b"
# -a after the target, shifting later windows up.
run_cmd move-window -a -s work:2 -t work:0
windows
expect_out "0:a
1:b*
2:c"

# link-window: the same window in two sessions; unlink-window needs it to be
# linked elsewhere unless -k.
run_cmd link-window -d -s work:2 -t other:7
windows other
expect_out "0:x*
7:c"
run_cmd display -p -t work:2 '#{window_linked} #{window_linked_sessions}'
expect_out "1 2"
run_cmd unlink-window -t other:7
windows other
expect_out "0:x*"
run_cmd -s 1 unlink-window -t work:2
expect_err "window only linked to one session"
run_cmd -s 1 link-window -s work:2 -t other:0
expect_err "index in use: 0"

# swap-window: -d makes the swapped indexes current.
run_cmd select-window -t work:0
run_cmd swap-window -s work:0 -t work:2
windows
expect_out "0:c*
1:b
2:a"
run_cmd swap-window -d -s work:0 -t work:2
windows
expect_out "0:a
1:b
2:c*"
run_cmd swap-window -s work:1 -t other:0
windows
expect_out "0:a
1:x
2:c*"
windows other
expect_out "0:b*"

# rename-window: a format, automatic renaming off.
run_cmd rename-window -t work:1 'w#{window_index}'
run_cmd display -p -t work:1 '#{window_name} #{automatic-rename}'
expect_out "w1 0"

# respawn: refused while the program runs, then with -k.
run_cmd display -p -t work:1 '#{pane_pid}'
old=$(cat "$OUT")
run_cmd -s 1 respawn-pane -t work:1 'exec sleep 200'
expect_err "respawn pane failed: pane work:1.0 still active"
run_cmd respawn-pane -k -t work:1 'exec sleep 200'
# The shell that runs the command becomes sleep a moment later.
wait_for "the respawned pane to run sleep" sh -c '"$VORN_BIN" display -p -t work:1 "#{pane_current_command}" | grep -qx sleep'
run_cmd display -p -t work:1 '#{pane_current_command} #{==:#{pane_pid},'"$old"'}'
expect_out "sleep 0"
run_cmd split-window -t work:1 'exec sleep 300'
run_cmd -s 1 respawn-window -t work:1 'exec sleep 100'
expect_err "respawn window failed: window work:1 still active"
run_cmd respawn-window -k -t work:1 'exec sleep 100'
run_cmd display -p -t work:1 '#{window_panes} #{pane_start_command}'
expect_out "1 \"exec sleep 100\""
# A dead pane is respawned without -k.
run_cmd set -t work -w remain-on-exit on
run_cmd respawn-pane -k -t work:1 'exit 0'
wait_for "the pane to die" sh -c '"$VORN_BIN" display -p -t work:1 "#{pane_dead}" | grep -qx 1'
run_cmd respawn-pane -t work:1 'exec sleep 300'
run_cmd display -p -t work:1 '#{pane_dead}'
expect_out "0"

# kill-window -a keeps only the target; kill-window of a window linked to
# two sessions removes it from both.
run_cmd kill-window -a -t work:2
windows
expect_out "2:c*"
run_cmd link-window -s work:2 -t other:3
run_cmd kill-window -t work:2
run_cmd has-session -t other
windows other
expect_out "0:b*"
run_cmd -s 1 has-session -t work
run_cmd -s 1 kill-window -t nosuch:4
expect_err "can't find session: nosuch"
run_cmd ls -F '#{session_name}'
expect_out "other"
