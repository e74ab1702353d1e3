#!/usr/bin/env bash
# The server against clients that misbehave on purpose (hostile.py): a
# message sequence whose client is released with timers armed, identify
# flags naming the server's own bits, connections that never identify, the
# open-files limit reached by idle connections and by windows, and control
# clients that never read. Whatever they do, the server keeps serving the
# others, gives back what they held and still ends on SIGTERM.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || skip "python3 is not installed"
E2E_DEADLINE=30

hostile() { python3 "$E2E_DIR/hostile.py" "$@"; }
SEEDS="$E2E_DIR/../fuzz/server_messages_fuzz-seeds"
fd_count() { ls "/proc/$1/fd" | wc -l; }
fds_at_most() { [ "$(fd_count "$1")" -le "$2" ]; }
session_count() { "$VORN_BIN" list-sessions | wc -l; }

# Starts a foreground server under an open-files limit (0: as it is).
start_limited_server() { # limit args...
	local limit=$1
	shift
	(
		[ "$limit" = 0 ] || ulimit -n "$limit"
		exec "$VORN_BIN" "$@" -D
	) >>"$TEST_DIR/server.out" 2>&1 &
	SERVER_PID=$!
	record_pid "$SERVER_PID"
	wait_for_server "$@"
}

stop_server() {
	kill -TERM "$SERVER_PID"
	wait_until_gone "$SERVER_PID"
}

# A client that says it is a suspended control client, runs an empty
# command (new-session) twice without finishing its identification and
# then sends junk: each one is released while what it ran still had the
# status line's timer going. The timers come due (status-interval 1) with
# the records gone; the server carries on with every session.
printf '%s\n' "set -g status-interval 1" >"$TEST_DIR/conf"
start_limited_server 0 -f "$TEST_DIR/conf"
run_cmd new-session -d -s keep
hostile replay "$SOCKET" "$SEEDS/released_while_timers_armed" 20 0.05 >"$OUT"
expect_out "closed 20"
made=$(session_count)
[ "$made" -gt 1 ] || fail "the replayed commands made no sessions"
# Long enough for the status timers of the released clients to come due.
sleep 2
kill -0 "$SERVER_PID" || fail "the server died after released clients' timers"
run_cmd has-session -t keep
[ "$(session_count)" = "$made" ] || fail "sessions changed: $(session_count), had $made"
stop_server

# Identify flags with the server's own bits ("dead" among them), then TERM,
# a working directory and an unknown message: each connection is still
# cleaned up when it closes, and SIGTERM then ends the server.
start_limited_server 0
before=$(fd_count "$SERVER_PID")
hostile replay "$SOCKET" "$SEEDS/server_bits_in_identify_flags" 100 >"$OUT"
expect_out "closed 100"
wait_for "the descriptors to come back" fds_at_most "$SERVER_PID" "$before"
stop_server

# Connections that never identify are closed after the time-out.
held=1000
limit=$(ulimit -Hn)
if [ "$limit" != unlimited ] && [ "$limit" -lt $((held + 100)) ]; then
	held=$((limit - 100))
fi
ulimit -n $((held + 100)) 2>/dev/null || true
start_limited_server 0
before=$(fd_count "$SERVER_PID")
hostile hold "$SOCKET" "$held" 20 >"$OUT"
expect_out "held $held
closed-by-server $held"
wait_for "the descriptors to come back" fds_at_most "$SERVER_PID" "$before"
stop_server

# At 256 open files, 300 idle (identified) connections: those beyond the
# limit are refused at once, and so is a command meanwhile, with a message;
# once they close, commands are answered and the descriptors come back.
start_limited_server 256
run_cmd new-session -d -s keep
before=$(fd_count "$SERVER_PID")
rm -f "$TEST_DIR/release"
hostile hold "$SOCKET" 300 1 "$TEST_DIR/release" identified >"$TEST_DIR/hold.out" &
holder=$!
record_pid $holder
wait_for "the connections to be held" grep -q closed-by-server "$TEST_DIR/hold.out"
grep -qx "held 300" "$TEST_DIR/hold.out" || fail "$(cat "$TEST_DIR/hold.out")"
refused=$(sed -n 's/^closed-by-server //p' "$TEST_DIR/hold.out")
[ "$refused" -gt 0 ] || fail "no connection refused at the limit"
run_cmd -s 1 list-sessions
expect_err_contains "too many open files"
touch "$TEST_DIR/release"
wait_until_gone $holder
wait_for "the descriptors to come back" fds_at_most "$SERVER_PID" "$before"
run_cmd list-sessions
expect_out_contains "keep:"
stop_server

# At 64 open files, creating windows in a loop fails with a message once
# the descriptors run out; the server goes on answering, and windows can
# be made again once some are gone.
start_limited_server 64
run_cmd new-session -d -s keep
failed=0
for _ in $(seq 1 80); do
	if ! "$VORN_BIN" new-window -d -t keep >"$OUT" 2>"$ERR"; then
		failed=1
		break
	fi
done
[ "$failed" = 1 ] || fail "80 windows made under a limit of 64 open files"
grep -qi "too many open files" "$ERR" || fail "new-window said: $(cat "$ERR")"
run_cmd list-sessions
expect_out_contains "keep:"
run_cmd kill-window -t keep:1
run_cmd kill-window -t keep:2
run_cmd new-window -d -t keep
stop_server

# Five control clients that never read and one that reads everything, on
# a pane that prints without a pause: the five are disconnected once too
# much waits for them, the reader goes on receiving, and the server's
# memory stays within tens of megabytes.
start_limited_server 0
run_cmd new-session -d -s flood "yes flood-output-line-with-some-length"
hostile lag "$VORN_BIN" flood 5 "$SERVER_PID" 25 >"$OUT"
expect_out_contains "gone 5"
read_bytes=$(sed -n 's/^read //p' "$OUT")
[ "$read_bytes" -gt 0 ] || fail "the reading client received nothing"
rss=$(sed -n 's/^rss //p' "$OUT")
[ "$rss" -lt 65536 ] || fail "server memory reached $rss kB"
stop_server
