#!/usr/bin/env bash
# The terminal of an attached client handed back as it was found when the
# server cannot do it itself.
. "$(dirname "$0")/lib.sh"
client_test_setup "set -g mouse on"

# The server killed while it has the terminal in raw mode on the alternate
# screen, with mouse reporting and bracketed paste on (the pane's program
# asked for it).
run_cmd -f "$CONF" new -d -s s "printf '\\033[?2004hready\\n'; exec cat"
mkfifo "$TEST_DIR/go"
"$PTYDRIVE" -t 30 -m -x -w ready -k "$TEST_DIR/go" -e -- \
	"$VORN_BIN" -f "$CONF" attach -t s >"$TEST_DIR/killed" 2>&1 &
drv=$!
record_pid $drv
wait_attached_raw s
wait_for "the pane's program" sh -c "'$VORN_BIN' capture-pane -p -t s | grep -qx ready"
kill -9 "$(server_pids)"
: >"$TEST_DIR/go"
wait $drv || fail "ptydrive: $(cat "$TEST_DIR/killed")"
grep -qx '\[server exited unexpectedly\]' "$TEST_DIR/killed" || fail "no message: $(cat "$TEST_DIR/killed")"
grep -qx 'modes altscreen=0 mouse=0 paste=0 termios=same' "$TEST_DIR/killed" ||
	fail "terminal left changed: $(cat "$TEST_DIR/killed")"
grep -qx 'exit 1' "$TEST_DIR/killed" || fail "exit status: $(cat "$TEST_DIR/killed")"
