#!/usr/bin/env bash
# Formats given to the listing and creating commands: -F templates, -f
# filters with the line counter, -P output of new sessions, the layout and
# size variables of windows, and #(...) commands run by the server.
. "$(dirname "$0")/lib.sh"

run_cmd new-session -d -s work -x 100 -y 30
run_cmd new-session -d -s other
run_cmd ls -F '#{session_name}:#{session_windows}'
expect_out "other:1
work:1"

# Nothing attached: the filter lets nothing through.
run_cmd ls -f '#{session_attached}'
expect_out ""
run_cmd ls -F '#{session_name} #{line}' -f '#{!=:#{session_name},other}'
expect_out "work 1"

# -P prints the new session in the given format or "session:".
run_cmd new-session -d -P -F '#{session_name}/#{window_index}/#{pane_index}/#{window_panes}' -s third
expect_out "third/0/0/1"
run_cmd new-session -d -P -s fourth
expect_out "fourth:"
run_cmd new-session -d -P -F '#{session_name}' -s '#{=3:#{host}}x'
host=$(hostname)
expect_out "${host:0:3}x"
# The new pane's directory is known as soon as it is made.
mkdir -p "$TEST_DIR/sub"
run_cmd new-window -d -t third -c "$TEST_DIR/sub" -P -F '#{pane_current_path}' 'exec sleep 300'
expect_out "$TEST_DIR/sub"
run_cmd split-window -d -t third -c "$TEST_DIR/sub" -P -F '#{pane_current_path}' 'exec sleep 300'
expect_out "$TEST_DIR/sub"

# Windows: size from default-size, the layout text with its checksum, zoom.
run_cmd ls -F '#{window_width}x#{window_height} #{window_layout} #{window_zoomed_flag}' \
	-f '#{==:#{session_name},work}'
grep -qE '^100x30 [0-9a-f]{4},100x30,0,0,[0-9]+ 0$' "$OUT" || fail "layout: $(cat "$OUT")"
pane=$(sed 's/.*,//; s/ .*//' "$OUT")
run_cmd ls -F '#{pane_id} #{window_visible_layout}' -f '#{==:#{session_name},work}'
layout=$(cut -d' ' -f2 "$OUT")
[ "$(cut -d' ' -f1 "$OUT")" = "%$pane" ] || fail "pane in layout: $(cat "$OUT")"
[ "${layout#*,}" = "100x30,0,0,$pane" ] || fail "visible layout: $layout"

# #(...) runs its command through the shell in the background; a client
# that asks once gets nothing back yet, but never a failure to start. Its
# job goes with the client, so a busy machine may need a few clients.
job="#(echo ran >'$TEST_DIR/job.out')"
run_cmd ls -F "[$job]" -f '#{==:#{session_name},work}'
expect_out "[]"
wait_for "the #() command to run" sh -c \
	"test -s '$TEST_DIR/job.out' || ! '$VORN_BIN' ls -F \"\$1\" >/dev/null" sh "$job"
[ "$(cat "$TEST_DIR/job.out")" = ran ] || fail "job output: $(cat "$TEST_DIR/job.out")"

# An attached client: listed by list-clients, counted by the filter.
[ -n "${PTYDRIVE:-}" ] || skip "PTYDRIVE is not set"
"$PTYDRIVE" -t 10 -T xterm -x -e -- "$VORN_BIN" attach -t work >"$TEST_DIR/attach.out" 2>&1 &
drv=$!
record_pid $drv
wait_for "the client to attach" sh -c "'$VORN_BIN' lsc -F '#{session_name}' | grep -qx work"
run_cmd ls -F '#{session_name} #{line}' -f '#{session_attached}'
expect_out "work 4"
run_cmd lsc -F '#{session_name}|#{client_termname}|#{line}|#{client_control_mode}'
expect_out "work|xterm|0|0"
run_cmd lsc -t other -F '#{client_name}'
expect_out ""
run_cmd detach-client -s work
wait $drv || fail "ptydrive: $(cat "$TEST_DIR/attach.out")"
run_cmd ls -f '#{session_attached}'
expect_out ""
run_cmd kill-server
wait_for "the server to exit" no_server
exit 0
