#!/usr/bin/env bash
# The server: started by a client that needs one (exactly one when two
# clients start together), socket modes, signals, leaving when empty, and
# surviving clients that send malformed messages.
. "$(dirname "$0")/lib.sh"

# start-server starts a server; with no sessions it leaves once its only
# client has gone.
run_cmd start-server
expect_out ""
expect_err ""
wait_for "the server to exit" no_server

# Two clients started at once against no server start exactly one. Both
# ask for a foreground server (-D), which never leaves on its own, so the
# one that loses the lock must find the winner's server and connect to it.
mkdir race
cd race
"$VORN_BIN" -v -D >/dev/null 2>&1 &
a=$!
"$VORN_BIN" -v -D >/dev/null 2>&1 &
b=$!
record_pid $a
record_pid $b
wait_for "one racer to finish" sh -c "! kill -0 $a || ! kill -0 $b"
n=$(ls | grep -c '^vorn-server-.*\.log$' || true)
[ "$n" = 1 ] || fail "$n servers started by two racing clients"
[ "$(server_pids | wc -l)" = 1 ] || fail "not exactly one server running"
run_cmd kill-server
wait_for "the server to exit" no_server
cd "$TEST_DIR"

# A foreground server (-D) stays up without clients.
"$VORN_BIN" -D >"$TEST_DIR/fg.out" 2>&1 &
fg=$!
record_pid $fg
wait_for_server
[ "$(stat -c %a "$SOCKET")" = 660 ] || fail "default socket mode $(stat -c %a "$SOCKET")"
run_cmd start-server
kill -0 $fg || fail "foreground server gone"

# Malformed or foreign messages lose that client only.
if command -v python3 >/dev/null; then
	wire client "$SOCKET" version7 >"$OUT"
	expect_out "12 8 0
closed"
	wire client "$SOCKET" badflags >"$OUT"
	expect_out "closed"
	wire client "$SOCKET" outoforder >"$OUT"
	expect_out "closed"
	kill -0 $fg || fail "the server died on a malformed message"
	# A well-behaved raw client is served: one MSG_EXIT (value 0), then
	# MSG_EXITED after it says it is exiting.
	wire client "$SOCKET" bigcommand >"$OUT"
	expect_out "203 8 4
204 8 0
closed"
	run_cmd start-server
fi

# SIGUSR1 creates the socket again after it was removed by hand.
rm "$SOCKET"
kill -USR1 $fg
wait_for "the socket to come back" test -S "$SOCKET"
wait_for_server
run_cmd start-server

# kill-server ends it (status 0 for the foreground server).
run_cmd kill-server
expect_err ""
status=0
wait $fg || status=$?
[ "$status" = 0 ] || fail "foreground server exit status $status"
no_server || fail "a server is still running"

# A socket that cannot be created is reported by the first client.
run_cmd -s 1 -S "$TEST_DIR/missing/sock" start-server
expect_err "error creating $TEST_DIR/missing/sock (No such file or directory)"
wait_for "the server to exit" no_server

# SIGUSR2 opens the debug log of a running server and closes it again.
mkdir flip
(cd flip && exec "$VORN_BIN" -D -S "$TEST_DIR/flip.sock" >/dev/null 2>&1) &
fg=$!
record_pid $fg
wait_for_server -S "$TEST_DIR/flip.sock"
[ -z "$(ls flip)" ] || fail "a log was written without -v"
kill -USR2 $fg
wait_for "the log to open" sh -c "grep -q 'log opened' flip/vorn-server-$fg.log"
kill -USR2 $fg
wait_for "the log to close" sh -c "grep -q 'log closed' flip/vorn-server-$fg.log"
kill -TERM $fg
wait $fg || fail "foreground server exit status $?"

# Users outside the access list are turned away.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
	"$VORN_BIN" -D -S "$TEST_DIR/shared.sock" &
	fg=$!
	record_pid $fg
	wait_for_server -S "$TEST_DIR/shared.sock"
	chmod 755 "$TEST_DIR"
	chmod 666 "$TEST_DIR/shared.sock"
	status=0
	setpriv --reuid=65534 --regid=65534 --clear-groups \
		"$VORN_BIN" -S "$TEST_DIR/shared.sock" start-server </dev/null >"$OUT" 2>"$ERR" || status=$?
	[ "$status" = 1 ] || fail "refused client exit status $status"
	expect_err "access not allowed"
	kill -0 $fg || fail "the server died"
	kill -TERM $fg
	wait $fg || true
fi

# With -S the socket is private to the user.
"$VORN_BIN" -D -S "$TEST_DIR/private" &
fg=$!
record_pid $fg
wait_for_server -S "$TEST_DIR/private"
[ "$(stat -c %a "$TEST_DIR/private")" = 600 ] || fail "-S socket mode"
# SIGTERM ends a server.
kill -TERM $fg
status=0
wait $fg || status=$?
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
exit 0
