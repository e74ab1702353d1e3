#!/usr/bin/env bash
# Alerts: a bell, output and silence in background windows flag their
# winlinks and run their hooks once; a bell in the current window of an
# attached session flags nothing; visual-bell shows the message on an
# attached client.
. "$(dirname "$0")/lib.sh"
E2E_DEADLINE=20
run_cmd new-session -d -s s -x 80 -y 24 'exec cat'
run_cmd set -g @log ''
run_cmd set-hook -g alert-bell 'set -Fga @log "bell:#{hook_window}:#{window_index};"'
run_cmd set-hook -g alert-activity 'set -Fga @log "activity:#{window_index};"'
run_cmd set-hook -g alert-silence 'set -Fga @log "silence:#{window_index};"'
run_cmd set -g activity-action other
# A line typed into these rings the bell.
ring="sh -c 'while read x; do printf \"\\a\"; done'"
run_cmd new-window -d -t s:1 "$ring"
run_cmd new-window -d -t s:2 "$ring"
run_cmd new-window -d -t s:3 "exec cat"
run_cmd setw -g monitor-activity on
# A new window is activity, also when its program shows nothing.
run_cmd new-window -d -t s:4 "exec cat"
run_cmd setw -t s:1 monitor-activity off
run_cmd setw -t s:3 monitor-activity off
run_cmd setw -t s:3 monitor-silence 1
run_cmd display -p -t s:1 '#{window_id}'
w1=$(cat "$OUT")
run_cmd send-keys -t s:1 Enter
run_cmd send-keys -t s:3 hello
run_cmd send-keys -t s:2 hello Enter
wait_for "alerts" sh -c "'$VORN_BIN' list-windows -t s -F '#{window_raw_flags}' | tr -d '\\n' | grep -qx '\*!#!~#'"
sleep 1.2 # the silence timer fires again: the flagged winlink raises nothing more
run_cmd show -gv @log
tr ';' '\n' <"$OUT" | sort >"$TEST_DIR/log"
expect_file "$TEST_DIR/log" "
activity:2
activity:4
bell:$w1:1
bell:@2:2
silence:3"
# Selecting a window clears its flag.
run_cmd select-window -t s:1
run_cmd list-windows -t s -F '#{window_index}#{window_raw_flags}'
expect_out "0-
1*
2#!
3~
4#"

[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
# Attached: a bell in the current window flags nothing; in another window
# it shows "Bell in window 2" with visual-bell on.
run_cmd set -g visual-bell on
run_cmd set -g @log ''
"$PTYDRIVE" -t 20 -s 80x24 -q 300 -w "Bell in window 2" -- "$VORN_BIN" attach -t s \
	>"$TEST_DIR/screen" 2>"$TEST_DIR/screen.err" &
drv=$!
record_pid $drv
wait_for "client attached" sh -c "'$VORN_BIN' list-clients | grep -q ."
run_cmd send-keys -t s:1 Enter
wait_for "current bell hook" sh -c "'$VORN_BIN' show -gv @log | grep -q bell"
run_cmd send-keys -t s:2 Enter
wait $drv || fail "ptydrive: $(cat "$TEST_DIR/screen.err")"
expect_row screen 23 "Bell in window 2"
run_cmd list-windows -t s -F '#{window_index}#{window_bell_flag}'
expect_out "00
10
21
30
40"
